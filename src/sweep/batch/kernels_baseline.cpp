// kernels_baseline.cpp: the batched sweep's kernels for the baseline of the
// target (SSE2 on x86-64, NEON on arm64), in 2 lanes (one register, the
// default), 4 and 8.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "kernel_body.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace morvane::sweep::batch {

namespace {
#if defined(__x86_64__)
// SSE2's non-temporal stores, which every x86-64 CPU has.
struct Sse2Lines {
    static MORVANE_BATCH_INLINE void put(std::uint64_t *p, const void *v, std::size_t bytes) {
        for (std::size_t b = 0; b < bytes; b += 16) {
            __m128i x;
            std::memcpy(&x, static_cast<const char *>(v) + b, 16);
            _mm_stream_si128(reinterpret_cast<__m128i *>(reinterpret_cast<char *>(p) + b), x);
        }
    }
    static MORVANE_BATCH_INLINE void fence() { _mm_sfence(); }
};
#define MORVANE_BASELINE_LINES Sse2Lines
#else
#define MORVANE_BASELINE_LINES PlainLines
#endif
}  // namespace
MORVANE_BATCH_KERNELS(baseline2, "baseline", , 2, MORVANE_BASELINE_LINES)
MORVANE_BATCH_KERNELS(baseline4, "baseline", , 4, MORVANE_BASELINE_LINES)
MORVANE_BATCH_KERNELS(baseline8, "baseline", , 8, MORVANE_BASELINE_LINES)

const Kernels *baseline_kernels(int lanes) {
    return lanes == 2 ? &baseline2 : lanes == 4 ? &baseline4 : lanes == 8 ? &baseline8 : nullptr;
}

}  // namespace morvane::sweep::batch
