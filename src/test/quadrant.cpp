// quadrant.cpp: the quadrant statistic. dcumulative_ compares two weightings
// of the same locations in one orientation; teststat_ averages the comparison
// over the four quadrant orientations.
#include "../internal.h"

#include <cmath>

#include "morvane.h"

namespace morvane::detail {

// The straightforward pair loop, the reference every faster kernel must match
// bit for bit. F1 and F2 are summed over j in index order and S over i in
// index order; those orders are part of the result.
void cumulate_scalar(const double *x, const double *y, const double *w1,
                     const double *w2, int n, double *sumsq, double *maxdev) {
    double s = 0.0;
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        const double xi = x[i];
        const double yi = y[i];
        double f1 = 0.0;
        double f2 = 0.0;
        for (int j = 0; j < n; ++j) {
            // Inclusive: i counts itself and ties count each other. Any
            // comparison with a NaN is false, so a NaN location counts for
            // nobody, itself included.
            if (xi >= x[j] && yi >= y[j]) {
                f1 = f1 + w1[j];
                f2 = f2 + w2[j];
            }
        }
        const double d = std::fabs(f1 - f2);
        if (d > m) m = d;  // a NaN d never replaces the maximum
        s = s + d * d;
    }
    *sumsq = s;
    *maxdev = m;
}

}  // namespace morvane::detail

extern "C" {

MORVANE_EXPORT void dcumulative_(const double *x, const double *y,
                                 const double *w1, const double *w2,
                                 const int *n, double *sumsq, double *maxdev) {
    *sumsq = 0.0;
    *maxdev = 0.0;
    if (*n <= 0) return;
    morvane::detail::cumulate_scalar(x, y, w1, w2, *n, sumsq, maxdev);
}

MORVANE_EXPORT void teststat_(const double *x, const double *y, const int *n,
                              const double *w1, const double *w2,
                              double *sumsq, double *maxdev) {
    double *xw = morvane::work_alloc(*n);
    double *yw = morvane::work_alloc(*n);
    if (xw == nullptr || yw == nullptr) {
        // There is no status to return, and 0.0 would read as two perfectly
        // alike populations; NaN cannot be mistaken for a result.
        *sumsq = NAN;
        *maxdev = NAN;
        morvane::work_free(xw);
        morvane::work_free(yw);
        return;
    }
    *sumsq = 0.0;
    *maxdev = 0.0;
    const int count = *n;
    for (int i = 0; i < count; ++i) {
        xw[i] = x[i];
        yw[i] = y[i];
    }
    // Orientations (x, y), (x, -y), (-x, -y), (-x, y): negating a copy turns
    // each into the lower-left quadrant of dcumulative_. Negation only flips
    // the sign bit, so it is exact and reverses every comparison exactly.
    for (int orientation = 0; orientation < 4; ++orientation) {
        if (orientation == 1 || orientation == 3) {
            for (int i = 0; i < count; ++i) yw[i] = -yw[i];
        } else if (orientation == 2) {
            for (int i = 0; i < count; ++i) xw[i] = -xw[i];
        }
        double s = 0.0;
        double m = 0.0;
        dcumulative_(xw, yw, w1, w2, n, &s, &m);
        *sumsq = 0.25 * s + *sumsq;
        *maxdev = 0.25 * m + *maxdev;
    }
    morvane::work_free(xw);
    morvane::work_free(yw);
}

}  // extern "C"
