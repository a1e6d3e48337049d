// batch_kernels.cpp: the batched sweep's kernels for the baseline of the
// target (SSE2 on x86-64, NEON on arm64), in 4 and 8 lanes.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "batch_kernel.h"

namespace morvane::sweep::batch {

MORVANE_BATCH_KERNELS(baseline4, "baseline", , 4)
MORVANE_BATCH_KERNELS(baseline8, "baseline", , 8)

const Kernels *baseline_kernels(int lanes) {
    return lanes == 4 ? &baseline4 : lanes == 8 ? &baseline8 : nullptr;
}

}  // namespace morvane::sweep::batch
