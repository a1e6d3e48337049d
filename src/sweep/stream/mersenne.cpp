// mersenne.cpp: R's Mersenne-Twister block, its regeneration and its jump
// ahead by the characteristic polynomial (mersenne.h says how).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cstring>

#include "mersenne.h"
#include "mersenne_polynomial.h"

namespace morvane::stream {

namespace {

constexpr int kN = kMersenneWords;
constexpr int kM = 397;
constexpr int kDegree = 19937;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7fffffffu;
constexpr std::uint32_t kMatrixA = 0x9908b0dfu;

static_assert(kMersennePolynomial[kMersennePolynomialTerms - 1] == kDegree,
              "the table ends with the degree");
static_assert(kDegree - kMersennePolynomial[kMersennePolynomialTerms - 2] > 8 * 64 + 31,
              "reduce() folds 8 words at a time into words below them");

// The recurrence's next word from x[k] (its upper bit), x[k + 1] (its
// lower 31 bits) and x[k + 397].
inline std::uint32_t twist(std::uint32_t upper_of, std::uint32_t lower_of, std::uint32_t far) {
    const std::uint32_t y = (upper_of & kUpper) | (lower_of & kLower);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & kMatrixA);
}

// Polynomials over GF(2): bit i of the words is the coefficient of x^i.

// a ^= h * x^at (h: 64 coefficients).
inline void add_shifted(std::uint64_t *a, std::uint64_t at, std::uint64_t h) {
    const std::uint64_t word = at >> 6;
    const unsigned shift = static_cast<unsigned>(at & 63u);
    a[word] ^= h << shift;
    if (shift != 0) a[word + 1] ^= h >> (64u - shift);
}

// The 32 bits of x spread to the even bits of the result: a square in GF(2).
inline std::uint64_t spread(std::uint32_t x) {
    std::uint64_t v = x;
    v = (v | (v << 16)) & 0x0000ffff0000ffffull;
    v = (v | (v << 8)) & 0x00ff00ff00ff00ffull;
    v = (v | (v << 4)) & 0x0f0f0f0f0f0f0f0full;
    v = (v | (v << 2)) & 0x3333333333333333ull;
    v = (v | (v << 1)) & 0x5555555555555555ull;
    return v;
}

// a (2 * 312 words, degree below 2 * 19937) modulo the characteristic
// polynomial p, in place, into a[0 .. 311]. x^19937 = sum of the lower
// terms x^e modulo p, so the coefficients of word w (degrees 64 w ..
// 64 w + 63) fold into degrees 64 (w - 312) + 31 + e ...; the highest lower
// term is 19314, so they land at least 9 words below w, and the words can
// be folded from the top down in runs of 8, each word once. A run folds
// term by term: the same shift for its 8 words, a loop the compiler
// vectorises.
void reduce(std::uint64_t *a) {
    constexpr int kRun = 8;
    static_assert(kPolynomialWords % kRun == 0, "whole runs");
    for (int lo = 2 * kPolynomialWords - kRun; lo >= kPolynomialWords; lo -= kRun) {
        // h[1 .. 8]: the run, with a zero word on either side.
        std::uint64_t h[kRun + 2] = {0};
        bool any = false;
        for (int k = 0; k < kRun; ++k) {
            h[k + 1] = a[lo + k];
            any = any || h[k + 1] != 0;
            a[lo + k] = 0;
        }
        if (!any) continue;
        const std::uint64_t base = 64u * static_cast<std::uint64_t>(lo - kPolynomialWords) + 31u;
        for (int t = 0; t < kMersennePolynomialTerms - 1; ++t) {
            const std::uint64_t at = base + static_cast<std::uint64_t>(kMersennePolynomial[t]);
            std::uint64_t *to = a + (at >> 6);
            const unsigned shift = static_cast<unsigned>(at & 63u);
            if (shift == 0) {
                for (int k = 0; k < kRun; ++k) to[k] ^= h[k + 1];
            } else {
                for (int k = 0; k <= kRun; ++k) {
                    to[k] ^= (h[k + 1] << shift) | (h[k] >> (64u - shift));
                }
            }
        }
    }
    // Word 311 holds degrees 19904 .. 19967; its bits 33 and above are
    // degrees 19937 and above.
    constexpr unsigned kTop = kDegree - 64 * (kPolynomialWords - 1);
    const std::uint64_t h = a[kPolynomialWords - 1] >> kTop;
    if (h == 0) return;
    a[kPolynomialWords - 1] &= (std::uint64_t{1} << kTop) - 1u;
    for (int t = 0; t < kMersennePolynomialTerms - 1; ++t) {
        add_shifted(a, static_cast<std::uint64_t>(kMersennePolynomial[t]), h);
    }
}

// g = g^2 mod p.
void square(std::uint64_t *g) {
    std::uint64_t a[2 * kPolynomialWords];
    for (int i = 0; i < kPolynomialWords; ++i) {
        a[2 * i] = spread(static_cast<std::uint32_t>(g[i]));
        a[2 * i + 1] = spread(static_cast<std::uint32_t>(g[i] >> 32));
    }
    reduce(a);
    std::memcpy(g, a, sizeof(std::uint64_t) * kPolynomialWords);
}

// g = x g mod p.
void times_x(std::uint64_t *g) {
    for (int i = kPolynomialWords - 1; i > 0; --i) g[i] = (g[i] << 1) | (g[i - 1] >> 63);
    g[0] <<= 1;
    constexpr unsigned kTop = kDegree - 64 * (kPolynomialWords - 1);
    if (((g[kPolynomialWords - 1] >> kTop) & 1u) == 0) return;
    g[kPolynomialWords - 1] ^= std::uint64_t{1} << kTop;
    for (int t = 0; t < kMersennePolynomialTerms - 1; ++t) {
        const int e = kMersennePolynomial[t];
        g[e >> 6] ^= std::uint64_t{1} << (e & 63);
    }
}

// A block as the recurrence's state in a window of a longer buffer: word k
// of the state is w[start + k]. A step writes the next word after the
// window and moves it on; when the window reaches the end of the buffer it
// is copied back to the front. Contiguous, so that adding a state is one
// loop the compiler vectorises.
struct Window {
    std::uint32_t w[2 * kN];
    int start;

    // One word of the recurrence: the oldest word makes way for the next.
    void step() {
        if (start == kN) {
            std::memcpy(w, w + kN, sizeof(std::uint32_t) * kN);
            start = 0;
        }
        const std::uint32_t *x = w + start;
        w[start + kN] = twist(x[0], x[1], x[kM]);
        ++start;
    }
    // this += s, word for word.
    void add(const std::uint32_t *__restrict s) {
        std::uint32_t *__restrict x = w + start;
        for (int k = 0; k < kN; ++k) x[k] ^= s[k];
    }
};

}  // namespace

void regenerate(std::uint32_t *mt) {
    int k = 0;
    for (; k < kN - kM; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM]);
    for (; k < kN - 1; ++k) mt[k] = twist(mt[k], mt[k + 1], mt[k + kM - kN]);
    mt[kN - 1] = twist(mt[kN - 1], mt[0], mt[kM - 1]);
}

void initialise_1998(std::uint32_t seed, std::uint32_t *mt) {
    for (int i = 0; i < kN; ++i) {
        mt[i] = seed & 0xffff0000u;
        seed = 69069u * seed + 1u;
        mt[i] |= (seed & 0xffff0000u) >> 16;
        seed = 69069u * seed + 1u;
    }
}

void power_of_x(std::uint64_t k, std::uint64_t *g) {
    std::memset(g, 0, sizeof(std::uint64_t) * kPolynomialWords);
    if (k < static_cast<std::uint64_t>(kDegree)) {
        g[k >> 6] = std::uint64_t{1} << (k & 63u);
        return;
    }
    // Start from x to the leading 14 bits of k (below 2^14, so already
    // reduced), then square once per further bit of k, times x where it is 1.
    int top = 63;
    while (((k >> top) & 1u) == 0) --top;
    const int rest = top - 13;
    const std::uint64_t lead = k >> rest;
    g[lead >> 6] = std::uint64_t{1} << (lead & 63u);
    for (int b = rest - 1; b >= 0; --b) {
        square(g);
        if ((k >> b) & 1u) times_x(g);
    }
}

void advance_words(const std::uint32_t *from, std::uint64_t steps, std::uint32_t *to) {
    if (steps == 0) {
        std::memmove(to, from, sizeof(std::uint32_t) * kN);
        return;
    }
    std::uint64_t g[kPolynomialWords];
    power_of_x(steps, g);
    std::uint32_t s[kN];
    std::memcpy(s, from, sizeof s);
    // Horner's rule: g(T) s = T(... T(T(s) + g[d-1] s) ...) + g[0] s, from
    // the leading term g[d] = 1 down (x^steps mod p is never 0: p is
    // irreducible).
    int d = kPolynomialWords * 64 - 1;
    while (((g[d >> 6] >> (d & 63)) & 1u) == 0) --d;
    Window r;
    std::memcpy(r.w, s, sizeof s);
    r.start = 0;
    for (int i = d - 1; i >= 0; --i) {
        r.step();
        if ((g[i >> 6] >> (i & 63)) & 1u) r.add(s);
    }
    std::memcpy(to, r.w + r.start, sizeof s);
}

void mersenne_jump(Mersenne *s, std::uint64_t draws) {
    if (draws == 0) return;
    // As the first draw would: a stored 625 means the 1998 initialisation,
    // and 0 or 625 and more a block used up.
    if (s->mti == kN + 1) initialise_1998(4357, s->mt);
    const std::uint64_t m = s->mti <= 0 || s->mti >= kN ? kN : static_cast<std::uint64_t>(s->mti);
    if (draws <= kN - m) {
        s->mti = static_cast<int>(m + draws);
        return;
    }
    // The draws take r = floor((m + draws - 1) / 624) regenerations and
    // leave mti = m + draws - 624 r, from 1 to 624 (R stores 624, not 0,
    // after a block's last word); computed without overflow for any count.
    const std::uint64_t whole = draws / kN;
    const std::uint64_t carry = (m + draws % kN - 1) / kN;
    const std::uint64_t regenerations = whole + carry;
    const std::uint64_t before = regenerations - 1;
    if (before <= kMostBlocksRegenerated) {
        for (std::uint64_t b = 0; b < before; ++b) regenerate(s->mt);
    } else {
        // 624 * before <= draws - 1: no overflow.
        advance_words(s->mt, kN * before, s->mt);
    }
    // The last regeneration explicitly, so that word 0 is exact too.
    regenerate(s->mt);
    s->mti = static_cast<int>(m + draws % kN - kN * carry);
}

}  // namespace morvane::stream
