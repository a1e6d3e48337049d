// quadrant_lanes.h: the body of the fast pair-loop kernels, written once with
// the vector extensions of GCC and Clang and compiled per target: for the
// portable kernel in quadrant_kernels.cpp (SSE2 on x86-64, NEON on arm64) and
// for AVX2 in quadrant_avx2.cpp. Include it in those two files only.
#ifndef MORVANE_QUADRANT_LANES_H
#define MORVANE_QUADRANT_LANES_H

#if !defined(__GNUC__)
#error "the quadrant kernels need the vector extensions of GCC or Clang"
#endif

#include "../internal.h"

#include <cmath>
#include <limits>

#include "quadrant_kernels.h"

namespace morvane::detail {
// Internal linkage: each file that includes this gets its own copy, compiled
// for its own target, and the linker can never hand the AVX2 copy to a
// caller built for a plainer CPU.
namespace {

typedef double lanes4 __attribute__((vector_size(32)));
typedef decltype(lanes4{} <= lanes4{}) mask4;  // all ones where a comparison holds

// Folds one location's difference into the sum of squares and the maximum of
// its orientation, exactly as cumulate_scalar does.
inline __attribute__((always_inline)) void fold(double f1, double f2, double *sumsq,
                                                double *maxdev) {
    const double d = std::fabs(f1 - f2);
    if (d > *maxdev) *maxdev = d;  // a NaN d never replaces the maximum
    *sumsq = *sumsq + rounded_product(d, d);
}

// The four orientations in one pass. For a block of four locations i (the
// lanes) the loop over j keeps, per lane, the sums F1 and F2 of the
// lower-left (x, y), upper-left (x, -y), upper-right (-x, -y) and lower-right
// (-x, y) quadrants: eight named accumulators, each summed over j in index
// order exactly as cumulate_scalar sums it on the reflected coordinates, so
// every result is the same bits as four separate passes. Reflecting a
// coordinate reverses its comparison exactly (-a <= -b is a >= b, and a NaN
// makes both false), so the four orientations share four comparisons.
//
// Selection is a bit mask ANDed with the weight, which gives the weight or
// +0.0: a multiply would turn 0 * Inf into NaN, and a ?: select is left
// unvectorised. Adding +0.0 instead of skipping changes no bit: a sum that
// starts at +0.0 never becomes -0.0 under round-to-nearest (+0 + -0 is +0),
// and f + (+0.0) is f for every other f, NaN and infinities included.
//
// The eight sums of one block of up to four locations i .. i + lanes - 1
// (the lanes), each over every j in index order. Lanes past
// `lanes` get NaN coordinates, so they count nothing; their sums are
// dropped. A location's sums do not depend on the block it is in.
struct BlockSums {
    lanes4 f1_ll, f2_ll, f1_ul, f2_ul, f1_ur, f2_ur, f1_lr, f2_lr;
};

inline __attribute__((always_inline)) BlockSums block_sums(const double *x, const double *y,
                                                           const double *w1, const double *w2,
                                                           int n, int i, int lanes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    lanes4 xi = {nan, nan, nan, nan};
    lanes4 yi = {nan, nan, nan, nan};
    for (int k = 0; k < lanes; ++k) {
        xi[k] = x[i + k];
        yi[k] = y[i + k];
    }
    lanes4 f1_ll = {}, f2_ll = {}, f1_ul = {}, f2_ul = {};
    lanes4 f1_ur = {}, f2_ur = {}, f1_lr = {}, f2_lr = {};
    // Two j per trip give the scheduler room; each accumulator still
    // takes its j in order.
#pragma GCC unroll 2
    for (int j = 0; j < n; ++j) {
        const lanes4 xj = {x[j], x[j], x[j], x[j]};
        const lanes4 yj = {y[j], y[j], y[j], y[j]};
        const mask4 v1 = (mask4)(lanes4{w1[j], w1[j], w1[j], w1[j]});
        const mask4 v2 = (mask4)(lanes4{w2[j], w2[j], w2[j], w2[j]});
        const mask4 left = xj <= xi, right = xj >= xi;
        const mask4 below = yj <= yi, above = yj >= yi;
        // The weights masked by the x test first, then by the y test:
        // twelve ANDs either way, but this order runs faster on Zen 3.
        const mask4 left1 = left & v1, left2 = left & v2;
        const mask4 right1 = right & v1, right2 = right & v2;
        f1_ll = f1_ll + (lanes4)(left1 & below);
        f2_ll = f2_ll + (lanes4)(left2 & below);
        f1_ul = f1_ul + (lanes4)(left1 & above);
        f2_ul = f2_ul + (lanes4)(left2 & above);
        f1_ur = f1_ur + (lanes4)(right1 & above);
        f2_ur = f2_ur + (lanes4)(right2 & above);
        f1_lr = f1_lr + (lanes4)(right1 & below);
        f2_lr = f2_lr + (lanes4)(right2 & below);
    }
    return {f1_ll, f2_ll, f1_ul, f2_ul, f1_ur, f2_ur, f1_lr, f2_lr};
}

// n > 0.
inline __attribute__((always_inline)) void cumulate_quadrants_lanes(const double *x,
                                                                    const double *y,
                                                                    const double *w1,
                                                                    const double *w2, int n,
                                                                    double *sumsq, double *maxdev) {
    for (int o = 0; o < 4; ++o) {
        sumsq[o] = 0.0;
        maxdev[o] = 0.0;
    }
    for (int i = 0; i < n; i += 4) {
        const int lanes = n - i < 4 ? n - i : 4;
        const BlockSums b = block_sums(x, y, w1, w2, n, i, lanes);
        // The sums of squares and the maxima run over i in index order.
        for (int k = 0; k < lanes; ++k) {
            fold(b.f1_ll[k], b.f2_ll[k], &sumsq[0], &maxdev[0]);
            fold(b.f1_ul[k], b.f2_ul[k], &sumsq[1], &maxdev[1]);
            fold(b.f1_ur[k], b.f2_ur[k], &sumsq[2], &maxdev[2]);
            fold(b.f1_lr[k], b.f2_lr[k], &sumsq[3], &maxdev[3]);
        }
    }
}

// The four sums F1 and F2 of each location i in [first, last), the same
// bits as cumulate_quadrants_lanes forms them, into f[8 * (i - first) + 2 o]
// (F1) and f[8 * (i - first) + 2 o + 1] (F2) for orientation o; folding
// them over i in index order (fold_quadrants()) gives its results. So the
// locations of one evaluation can be split between threads.
inline __attribute__((always_inline)) void quadrant_sums_lanes(const double *x, const double *y,
                                                               const double *w1, const double *w2,
                                                               int n, int first, int last,
                                                               double *f) {
    for (int i = first; i < last; i += 4) {
        const int lanes = last - i < 4 ? last - i : 4;
        const BlockSums b = block_sums(x, y, w1, w2, n, i, lanes);
        for (int k = 0; k < lanes; ++k) {
            double *out = f + 8 * (i - first + k);
            out[0] = b.f1_ll[k];
            out[1] = b.f2_ll[k];
            out[2] = b.f1_ul[k];
            out[3] = b.f2_ul[k];
            out[4] = b.f1_ur[k];
            out[5] = b.f2_ur[k];
            out[6] = b.f1_lr[k];
            out[7] = b.f2_lr[k];
        }
    }
}

}  // namespace
}  // namespace morvane::detail

#endif  // MORVANE_QUADRANT_LANES_H
