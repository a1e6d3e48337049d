// wide_sums.h: the integer arithmetic behind the sweep's exact sums: 64 x 64 ->
// 128-bit products, a 192-bit accumulator and its conversion to the nearest
// double. Private to the sweep library and its tests.
#ifndef MORVANE_SWEEP_REFERENCE_WIDE_SUMS_H
#define MORVANE_SWEEP_REFERENCE_WIDE_SUMS_H

#include <cmath>
#include <cstdint>

namespace morvane::sweep::wide {

struct U128 {
    std::uint64_t lo, hi;
};

// a * b in full, from 32-bit halves: the form for compilers without a
// 128-bit integer type, and the check on the one that has it.
inline U128 mul_wide_portable(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t mask = 0xFFFFFFFFull;
    const std::uint64_t a0 = a & mask, a1 = a >> 32, b0 = b & mask, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // The middle column: at most 3 (2^32 - 1), so it cannot overflow.
    const std::uint64_t mid = (p00 >> 32) + (p01 & mask) + (p10 & mask);
    return {(mid << 32) | (p00 & mask), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}

inline U128 mul_wide(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 u128;
    const u128 p = static_cast<u128>(a) * b;
    return {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 64)};
#else
    return mul_wide_portable(a, b);
#endif
}

// Index of the highest set bit of v != 0.
inline int top_bit(std::uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return 63 - __builtin_clzll(v);
#else
    int b = 0;
    while (v >>= 1) ++b;
    return b;
#endif
}

// A non-negative integer below 2^192, in three 64-bit limbs, least
// significant first. Sums of up to 2^33 squares of 64-bit integers (four
// orientations of up to 2^31 locations) fit.
struct Sum192 {
    std::uint64_t limb[3] = {0, 0, 0};

    void add(U128 v) {
        limb[0] += v.lo;
        // v.hi <= 2^64 - 2 for a product of two 64-bit values or a 64-bit
        // value, so v.hi + carry does not wrap.
        const std::uint64_t t = v.hi + (limb[0] < v.lo ? 1 : 0);
        limb[1] += t;
        limb[2] += limb[1] < t ? 1 : 0;
    }
    void add(std::uint64_t v) { add(U128{v, 0}); }
};

// The double nearest to v * 2^exp2, ties to even: the 53 leading bits of v,
// rounded by the bit below them and the rest, then scaled by a power of two
// (exact unless the result leaves the normal range, which the sweep's scales
// keep it from).
inline double to_double(const Sum192 &v, int exp2) {
    int top = 2;
    while (top >= 0 && v.limb[top] == 0) --top;
    if (top < 0) return 0.0;
    const int b = 64 * top + top_bit(v.limb[top]);
    if (b <= 52) return std::ldexp(static_cast<double>(v.limb[0]), exp2);
    const int shift = b - 52;
    auto bit = [&v](int i) { return (v.limb[i / 64] >> (i % 64)) & 1u; };
    const int at = shift / 64, off = shift % 64;
    std::uint64_t mant = v.limb[at] >> off;
    if (off != 0 && at < 2) mant |= v.limb[at + 1] << (64 - off);
    mant &= (1ull << 53) - 1;
    const int r = shift - 1;  // the rounding bit; below it, the sticky bits
    bool sticky = (v.limb[r / 64] & ((1ull << (r % 64)) - 1)) != 0;
    for (int l = 0; l < r / 64; ++l) sticky = sticky || v.limb[l] != 0;
    if (bit(r) != 0 && (sticky || (mant & 1u) != 0)) ++mant;  // 2^53 is exact too
    return std::ldexp(static_cast<double>(mant), exp2 + shift);
}

}  // namespace morvane::sweep::wide

#endif  // MORVANE_SWEEP_REFERENCE_WIDE_SUMS_H
