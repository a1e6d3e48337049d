// quadrant.cpp: the quadrant statistic's two exported routines. dcumulative_
// compares two weightings of the same locations in one orientation; teststat_
// averages the comparison over the four quadrant orientations. The arithmetic
// lives in quadrant_kernels.cpp, which the sweep library links too.
#include "../internal.h"

#include <cmath>

#include "morvane.h"
#include "quadrant_kernels.h"

extern "C" {

MORVANE_EXPORT void dcumulative_(const double *x, const double *y, const double *w1,
                                 const double *w2, const int *n, double *sumsq, double *maxdev) {
    *sumsq = 0.0;
    *maxdev = 0.0;
    if (*n <= 0) return;
    morvane::detail::cumulate_scalar(x, y, w1, w2, *n, sumsq, maxdev);
}

MORVANE_EXPORT void teststat_(const double *x, const double *y, const int *n, const double *w1,
                              const double *w2, double *sumsq, double *maxdev) {
    // The statistic is computed on copies of the coordinates, xw and yw, that
    // teststat_ owns for the call; copying costs n steps against 4 * n * n
    // pair tests. Both are obtained, checked together and released together
    // on the one way out below.
    double *xw = morvane::work_alloc(*n);
    double *yw = morvane::work_alloc(*n);
    if (xw != nullptr && yw != nullptr) {
        const int count = *n;
        for (int i = 0; i < count; ++i) {
            xw[i] = x[i];
            yw[i] = y[i];
        }
        morvane::detail::average_orientations(xw, yw, w1, w2, count, sumsq, maxdev);
    } else {
        // There is no status to return, and 0.0 would read as two perfectly
        // alike populations; NaN cannot be mistaken for a result.
        *sumsq = NAN;
        *maxdev = NAN;
    }
    morvane::work_free(xw);
    morvane::work_free(yw);
}

}  // extern "C"
