// kernels_avx2.cpp: the batched sweep's kernels compiled for AVX2 in 4 lanes
// (one register, the default) and 8, on x86-64 only. The target is set on
// each entry point, so the file needs no compiler flags of its own;
// plan.cpp's kernel table holds them only on a CPU that runs AVX2. Elsewhere
// avx2_kernels() has none.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "kernels.h"  // MORVANE_BATCH_X86_KERNELS

#if MORVANE_BATCH_X86_KERNELS
#include "kernel_body.h"

namespace morvane::sweep::batch {

namespace {
#if defined(__clang__)
// Clang checks the operands of inline assembly against the target of the
// function it is written in (none here): plain stores.
using Avx2Lines = PlainLines;
#else
// AVX2's non-temporal stores, 32 bytes at a time. In inline assembly, since
// the kernels' own functions carry no target attribute (only their entry
// points do, into which everything is inlined).
struct Avx2Lines {
    static MORVANE_BATCH_INLINE void put(std::uint64_t *p, const void *v, std::size_t bytes) {
        typedef long long half __attribute__((vector_size(32)));
        for (std::size_t b = 0; b < bytes; b += 32) {
            half x;
            std::memcpy(&x, static_cast<const char *>(v) + b, 32);
            __asm__ __volatile__("vmovntdq %1, %0"
                                 : "=m"(*reinterpret_cast<half *>(reinterpret_cast<char *>(p) + b))
                                 : "x"(x));
        }
    }
    static MORVANE_BATCH_INLINE void fence() { __asm__ __volatile__("sfence" ::: "memory"); }
};
#endif
}  // namespace

MORVANE_BATCH_KERNELS(avx2_4, "avx2", __attribute__((target("avx2"))), 4, Avx2Lines)
MORVANE_BATCH_KERNELS(avx2_8, "avx2", __attribute__((target("avx2"))), 8, Avx2Lines)

const Kernels *avx2_kernels(int lanes) {
    return lanes == 4 ? &avx2_4 : lanes == 8 ? &avx2_8 : nullptr;
}

}  // namespace morvane::sweep::batch

#else

namespace morvane::sweep::batch {
const Kernels *avx2_kernels(int) { return nullptr; }
}  // namespace morvane::sweep::batch

#endif
