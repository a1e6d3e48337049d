// quadrant_kernels.cpp: the pair-loop kernels behind dcumulative_ and
// teststat_ (quadrant.cpp), hidden in both libraries: the sweep library
// (morvane_sweep.so) links them too, for the weights its fixed point cannot
// hold.
#include "../internal.h"

#include "quadrant_kernels.h"

#include <cmath>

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

void quadrant_sums_portable(const double *x, const double *y, const double *w1, const double *w2,
                            int n, int first, int last, double *f) {
    quadrant_sums_lanes(x, y, w1, w2, n, first, last, f);
}

void quadrant_sums(const double *x, const double *y, const double *w1, const double *w2, int n,
                   int first, int last, double *f) {
#if MORVANE_HAVE_AVX2_KERNEL
    // Checked on every call, as in cumulate_quadrants; the sweep library's
    // threaded pair loop calls this for every block. (Its batched sweep
    // instead keeps the kernel table it chose in its plan.)
    if (__builtin_cpu_supports("avx2")) {
        quadrant_sums_avx2(x, y, w1, w2, n, first, last, f);
        return;
    }
#endif
    quadrant_sums_portable(x, y, w1, w2, n, first, last, f);
}

void fold_quadrants(const double *f, int n, double *sumsq, double *maxdev) {
    double s[4] = {0.0, 0.0, 0.0, 0.0}, m[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        for (int o = 0; o < 4; ++o) fold(f[8 * i + 2 * o], f[8 * i + 2 * o + 1], &s[o], &m[o]);
    }
    *sumsq = 0.0;
    *maxdev = 0.0;
    if (n <= 0) return;
    for (int o = 0; o < 4; ++o) {
        *sumsq = rounded_product(0.25, s[o]) + *sumsq;
        *maxdev = rounded_product(0.25, m[o]) + *maxdev;
    }
}

// One fused pass over the pairs gives the results of the four orientations
// (x, y), (x, -y), (-x, -y), (-x, y). Each is the same bits as cumulate_scalar
// on copies reflected into that orientation: reflecting a coordinate only
// reverses its comparisons, and every sum runs over j in the same order. Their
// quarters are then added in that order.
void average_orientations(const double *x, const double *y, const double *w1, const double *w2,
                          int n, double *sumsq, double *maxdev) {
    *sumsq = 0.0;
    *maxdev = 0.0;
    if (n <= 0) return;
    double s[4], m[4];
    cumulate_quadrants(x, y, w1, w2, n, s, m);
    for (int o = 0; o < 4; ++o) {
        *sumsq = rounded_product(0.25, s[o]) + *sumsq;
        *maxdev = rounded_product(0.25, m[o]) + *maxdev;
    }
}

}  // namespace morvane::detail
