// quadrant_avx2.cpp: the four-orientation pair loop compiled for AVX2, on
// x86-64 only. The target is set on the function, so the file needs no
// compiler flags of its own; quadrant_kernels.cpp calls it only on a CPU that runs
// AVX2. On other CPUs this file compiles to nothing.
#include "../internal.h"

#include "quadrant_kernels.h"

#if MORVANE_HAVE_AVX2_KERNEL
#include "quadrant_lanes.h"

namespace morvane::detail {

// One ymm register per accumulator. The eight accumulators, the four
// locations i and the broadcast location j nearly fill the sixteen
// registers; g++ 12 keeps one of the i coordinates on the stack and reloads
// it for each j, which costs a load, not one of the floating-point pipes the
// loop is bound by.
__attribute__((target("avx2"))) void cumulate_quadrants_avx2(const double *x, const double *y,
                                                             const double *w1, const double *w2,
                                                             int n, double *sumsq, double *maxdev) {
    cumulate_quadrants_lanes(x, y, w1, w2, n, sumsq, maxdev);
}

__attribute__((target("avx2"))) void quadrant_sums_avx2(const double *x, const double *y,
                                                        const double *w1, const double *w2, int n,
                                                        int first, int last, double *f) {
    quadrant_sums_lanes(x, y, w1, w2, n, first, last, f);
}

}  // namespace morvane::detail

#endif
