// quadrant_kernels.h: the pair-loop kernels behind dcumulative_ and
// teststat_ (quadrant_kernels.cpp, quadrant_avx2.cpp). Hidden in both
// libraries, which link them (the sweep for the weights its fixed point
// cannot hold), and used by the tests and benchmarks.
//
// Every kernel gives the same bits as cumulate_scalar, the straightforward
// loop: for each location i, F1 and F2 are sums over j in index order, and
// the sum of squares and the maximum run over i in index order.
#ifndef MORVANE_QUADRANT_KERNELS_H
#define MORVANE_QUADRANT_KERNELS_H

#include "../internal.h"

// The AVX2 kernel is compiled on x86-64 by GCC and Clang, which accept the
// function-level target attribute; elsewhere it does not exist.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_HAVE_AVX2_KERNEL 1
#else
#define MORVANE_HAVE_AVX2_KERNEL 0
#endif

namespace morvane::detail {

// One orientation, the lower-left quadrant: j counts for i when
// x[j] <= x[i] and y[j] <= y[i]. Writes one sum of squares and one maximum.
// The readable reference for every other kernel.
void cumulate_scalar(const double *x, const double *y, const double *w1, const double *w2, int n,
                     double *sumsq, double *maxdev);

// The four quadrant orientations in one pass over the pairs. sumsq[o] and
// maxdev[o], o = 0..3, are the results for the orientations (x, y), (x, -y),
// (-x, -y), (-x, y): the same bits as cumulate_scalar on the reflected
// coordinates. n > 0.
void cumulate_quadrants_portable(const double *x, const double *y, const double *w1,
                                 const double *w2, int n, double *sumsq, double *maxdev);

#if MORVANE_HAVE_AVX2_KERNEL
// As cumulate_quadrants_portable, with AVX2 instructions: call it only when
// __builtin_cpu_supports("avx2") holds.
void cumulate_quadrants_avx2(const double *x, const double *y, const double *w1, const double *w2,
                             int n, double *sumsq, double *maxdev);
#endif

// The fastest of the above that this CPU runs, checked on every call.
void cumulate_quadrants(const double *x, const double *y, const double *w1, const double *w2, int n,
                        double *sumsq, double *maxdev);

// The same computation split by locations, so that threads can share one
// evaluation: quadrant_sums writes the eight sums F1, F2 of the four
// orientations of each location i in [first, last) (into f, 8 per location:
// F1 then F2 of orientation 0, then of 1, 2, 3), the bits that
// cumulate_quadrants forms; fold_quadrants folds the sums of all n locations
// in index order and averages the orientations as average_orientations does,
// so the two together give its bits. 0 <= first <= last <= n.
void quadrant_sums_portable(const double *x, const double *y, const double *w1, const double *w2,
                            int n, int first, int last, double *f);
#if MORVANE_HAVE_AVX2_KERNEL
void quadrant_sums_avx2(const double *x, const double *y, const double *w1, const double *w2, int n,
                        int first, int last, double *f);
#endif
void quadrant_sums(const double *x, const double *y, const double *w1, const double *w2, int n,
                   int first, int last, double *f);
void fold_quadrants(const double *f, int n, double *sumsq, double *maxdev);

// teststat_'s statistics of the given coordinates and weights: each of the
// four orientations' sum of squares and maximum (cumulate_quadrants) times
// 0.25, added in orientation order; 0 and 0 when n <= 0. x and y are only
// read (teststat_ passes its own copies of them).
void average_orientations(const double *x, const double *y, const double *w1, const double *w2,
                          int n, double *sumsq, double *maxdev);

}  // namespace morvane::detail

#endif  // MORVANE_QUADRANT_KERNELS_H
