// quadrant.cpp: the quadrant statistic. dcumulative_ compares two weightings
// of the same locations in one orientation; teststat_ averages the comparison
// over the four quadrant orientations.
#include "../internal.h"

#include <cmath>

#include "morvane.h"
#include "quadrant_kernels.h"
#include "quadrant_lanes.h"

namespace morvane::detail {

// The straightforward pair loop, the reference every faster kernel must match
// bit for bit. F1 and F2 are summed over j in index order and S over i in
// index order; those orders are part of the result.
void cumulate_scalar(const double *x, const double *y, const double *w1, const double *w2, int n,
                     double *sumsq, double *maxdev) {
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
        s = s + rounded_product(d, d);
    }
    *sumsq = s;
    *maxdev = m;
}

// The four lanes of cumulate_quadrants_lanes become two SSE2 or NEON vector
// operations each here; quadrant_avx2.cpp compiles the same code for AVX2.
void cumulate_quadrants_portable(const double *x, const double *y, const double *w1,
                                 const double *w2, int n, double *sumsq, double *maxdev) {
    cumulate_quadrants_lanes(x, y, w1, w2, n, sumsq, maxdev);
}

void cumulate_quadrants(const double *x, const double *y, const double *w1, const double *w2, int n,
                        double *sumsq, double *maxdev) {
#if MORVANE_HAVE_AVX2_KERNEL
    // Checked on every call (it also checks that the OS saves the wide
    // registers); the cost is nothing against the n * n pairs.
    if (__builtin_cpu_supports("avx2")) {
        cumulate_quadrants_avx2(x, y, w1, w2, n, sumsq, maxdev);
        return;
    }
#endif
    cumulate_quadrants_portable(x, y, w1, w2, n, sumsq, maxdev);
}

}  // namespace morvane::detail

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
        *sumsq = 0.0;
        *maxdev = 0.0;
        const int count = *n;
        if (count > 0) {
            for (int i = 0; i < count; ++i) {
                xw[i] = x[i];
                yw[i] = y[i];
            }
            // One fused pass over the pairs of the copies gives the results
            // of the four orientations (x, y), (x, -y), (-x, -y), (-x, y).
            // Each is the same bits as dcumulative_ on copies reflected into
            // that orientation: reflecting a coordinate only reverses its
            // comparisons, and every sum runs over j in the same order. Their
            // quarters are then added in that order.
            double s[4], m[4];
            morvane::detail::cumulate_quadrants(xw, yw, w1, w2, count, s, m);
            for (int o = 0; o < 4; ++o) {
                *sumsq = morvane::rounded_product(0.25, s[o]) + *sumsq;
                *maxdev = morvane::rounded_product(0.25, m[o]) + *maxdev;
            }
        }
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
