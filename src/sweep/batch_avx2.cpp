// batch_avx2.cpp: the batched sweep's kernels compiled for AVX2 in 8 lanes,
// on x86-64 only. The target is set on each entry point, so the file needs
// no compiler flags of its own; batch.cpp calls them only on a CPU that
// runs AVX2. Elsewhere avx2_kernels() has none.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "../test/quadrant_kernels.h"  // MORVANE_HAVE_AVX2_KERNEL
#include "batch_internal.h"

#if MORVANE_HAVE_AVX2_KERNEL
#include "batch_kernel.h"

namespace morvane::sweep::batch {

MORVANE_BATCH_KERNELS(avx2_8, "avx2", __attribute__((target("avx2"))), 8)

const Kernels *avx2_kernels(int lanes) { return lanes == 8 ? &avx2_8 : nullptr; }

}  // namespace morvane::sweep::batch

#else

namespace morvane::sweep::batch {
const Kernels *avx2_kernels(int) { return nullptr; }
}  // namespace morvane::sweep::batch

#endif
