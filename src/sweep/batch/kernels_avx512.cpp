// kernels_avx512.cpp: the batched sweep's kernels compiled for AVX-512 (F, DQ,
// BW, VL) in 8 lanes, one register a vector, on x86-64 only, as
// kernels_avx2.cpp is for AVX2. (16 lanes, two registers a vector, measured
// several times slower with GCC 12.)
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "kernels.h"  // MORVANE_BATCH_X86_KERNELS

#if MORVANE_BATCH_X86_KERNELS
#include "kernel_body.h"

namespace morvane::sweep::batch {

#define MORVANE_AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))

namespace {
#if defined(__clang__)
// Clang checks the operands of inline assembly against the target of the
// function it is written in (none here): plain stores.
using Avx512Lines = PlainLines;
#else
// AVX-512's non-temporal stores, a cache line at a time, in inline assembly
// as in kernels_avx2.cpp.
struct Avx512Lines {
    static MORVANE_BATCH_INLINE void put(std::uint64_t *p, const void *v, std::size_t bytes) {
        typedef long long line __attribute__((vector_size(64)));
        for (std::size_t b = 0; b < bytes; b += 64) {
            line x;
            std::memcpy(&x, static_cast<const char *>(v) + b, 64);
            __asm__ __volatile__("vmovntdq %1, %0"
                                 : "=m"(*reinterpret_cast<line *>(reinterpret_cast<char *>(p) + b))
                                 : "v"(x));
        }
    }
    static MORVANE_BATCH_INLINE void fence() { __asm__ __volatile__("sfence" ::: "memory"); }
};
#endif
}  // namespace
MORVANE_BATCH_KERNELS(avx512_8, "avx512", MORVANE_AVX512, 8, Avx512Lines)

const Kernels *avx512_kernels(int lanes) { return lanes == 8 ? &avx512_8 : nullptr; }

}  // namespace morvane::sweep::batch

#else

namespace morvane::sweep::batch {
const Kernels *avx512_kernels(int) { return nullptr; }
}  // namespace morvane::sweep::batch

#endif
