// radix.h: the order-preserving keys of doubles and their radix sort, for
// the plan's sort of the locations (plan.cpp) and the checks' sort of an
// axis (axes.cpp).
#ifndef MORVANE_SWEEP_REFERENCE_RADIX_H
#define MORVANE_SWEEP_REFERENCE_RADIX_H

#include <cstdint>
#include <cstring>
#include <utility>

namespace morvane::sweep {

// An unsigned key that orders like the double it comes from, with -0.0 and
// 0.0 equal (the comparisons of the statistic see them equal). Not for NaN.
inline std::uint64_t order_key(double v) {
    if (v == 0.0) v = 0.0;
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return (b >> 63) != 0 ? ~b : b | 0x8000000000000000ull;
}

// The double of an order_key() (0.0 for both zeros).
inline double key_value(std::uint64_t key) {
    const std::uint64_t b = (key >> 63) != 0 ? key & 0x7fffffffffffffffull : ~key;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Sorts the m entries by key_of(entry), a 64-bit key, keeping the order of
// equal keys: least significant digit first, 11 bits at a time, through
// `spare` (m entries); a digit that every key shares is skipped. Returns
// the array that holds them sorted: `entries` or `spare`.
template <class T, class KeyOf>
T *radix_sort(T *entries, T *spare, int m, KeyOf key_of) {
    constexpr int kBits = 11, kDigits = 6, kBuckets = 1 << kBits;
    static_assert(kBits * kDigits >= 64, "the digits cover the key");
    std::uint32_t count[kDigits][kBuckets] = {};
    for (int k = 0; k < m; ++k)
        for (int d = 0; d < kDigits; ++d)
            ++count[d][(key_of(entries[k]) >> (kBits * d)) & (kBuckets - 1)];
    T *from = entries, *to = spare;
    for (int d = 0; d < kDigits && m > 0; ++d) {
        const int shift = kBits * d;
        if (count[d][(key_of(from[0]) >> shift) & (kBuckets - 1)] ==
            static_cast<std::uint32_t>(m)) {
            continue;
        }
        std::uint32_t at = 0;
        for (int b = 0; b < kBuckets; ++b) {
            const std::uint32_t c = count[d][b];
            count[d][b] = at;
            at += c;
        }
        for (int k = 0; k < m; ++k)
            to[count[d][(key_of(from[k]) >> shift) & (kBuckets - 1)]++] = from[k];
        std::swap(from, to);
    }
    return from;
}

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_REFERENCE_RADIX_H
