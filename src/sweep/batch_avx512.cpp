// batch_avx512.cpp: the batched sweep's kernels compiled for AVX-512 (F, DQ,
// BW, VL) in 8 and 16 lanes, on x86-64 only, as batch_avx2.cpp is for AVX2.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "../test/quadrant_kernels.h"  // MORVANE_HAVE_AVX2_KERNEL: x86-64, GCC or Clang
#include "batch_internal.h"

#if MORVANE_HAVE_AVX2_KERNEL
#include "batch_kernel.h"

namespace morvane::sweep::batch {

#define MORVANE_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))
MORVANE_BATCH_KERNELS(avx512_8, "avx512", MORVANE_AVX512, 8)
MORVANE_BATCH_KERNELS(avx512_16, "avx512", MORVANE_AVX512, 16)

const Kernels *avx512_kernels(int lanes) {
    return lanes == 8 ? &avx512_8 : lanes == 16 ? &avx512_16 : nullptr;
}

}  // namespace morvane::sweep::batch

#else

namespace morvane::sweep::batch {
const Kernels *avx512_kernels(int) { return nullptr; }
}  // namespace morvane::sweep::batch

#endif
