// radix.h: the order-preserving keys of doubles and their radix sort, for
// the plan's sort of the locations (plan.cpp) and the checks' sort of an
// axis (axes.cpp), in one thread or in blocks on several.
#ifndef MORVANE_SWEEP_REFERENCE_RADIX_H
#define MORVANE_SWEEP_REFERENCE_RADIX_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../threads/parallel.h"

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

// The blocks that a sort of m entries on `threads` threads splits them into:
// one a thread, none below 2^16 entries, so that a block's pass outweighs
// its counts.
inline int radix_blocks(int m, int threads) {
    return std::max(1, std::min(threads, m / (1 << 16)));
}

// The counts that radix_sort() on `blocks` blocks needs, for its caller to
// provide (allocation-free callers carve them from their workspace).
inline std::size_t radix_counts(int blocks) {
    return static_cast<std::size_t>(blocks) * 6 * (1 << 11);
}

// Entry k of block b of m entries in `blocks` blocks: from block_start(b).
inline int block_start(int m, int blocks, int b) {
    return static_cast<int>(static_cast<std::int64_t>(m) * b / blocks);
}

// Sorts as radix_sort() above does, the passes on `parallel` in `blocks`
// contiguous blocks of the entries (radix_blocks()), `count` holding
// radix_counts(blocks) counts. Each pass counts the digits of every block,
// then each block moves its entries of a digit to the places after those
// that the blocks before it hold: so equal keys keep their order, and the
// result is the one stable order whatever the blocks and threads.
template <class T, class KeyOf>
T *radix_sort(T *entries, T *spare, int m, KeyOf key_of, int blocks, std::uint32_t *count,
              Parallel &parallel) {
    if (blocks <= 1 || m <= 0) return radix_sort(entries, spare, m, key_of);
    constexpr int kBits = 11, kDigits = 6, kBuckets = 1 << kBits;
    auto counts = [count](int b, int d) {
        return count + (static_cast<std::size_t>(b) * kDigits + d) * kBuckets;
    };
    T *from = entries, *to = spare;
    // Every digit counted by block once: the totals, which say which digits
    // every key shares, and each block's counts for the first pass.
    auto count_all = [&](int b) {
        std::fill(counts(b, 0), counts(b, 0) + kDigits * kBuckets, 0u);
        for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); k < end; ++k) {
            const std::uint64_t key = key_of(from[k]);
            for (int d = 0; d < kDigits; ++d) ++counts(b, d)[(key >> (kBits * d)) & (kBuckets - 1)];
        }
    };
    parallel.run(blocks, count_all);
    bool moved = false;
    for (int d = 0; d < kDigits; ++d) {
        const int shift = kBits * d;
        const std::uint64_t first = (key_of(from[0]) >> shift) & (kBuckets - 1);
        std::uint64_t total = 0;
        for (int b = 0; b < blocks; ++b) total += counts(b, d)[first];
        if (total == static_cast<std::uint64_t>(m)) continue;
        if (moved) {
            auto count_digit = [&](int b) {
                std::uint32_t *c = counts(b, d);
                std::fill(c, c + kBuckets, 0u);
                for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1);
                     k < end; ++k)
                    ++c[(key_of(from[k]) >> shift) & (kBuckets - 1)];
            };
            parallel.run(blocks, count_digit);
        }
        // Each block's first place for each digit: the digits in order, and
        // within a digit the blocks in order.
        std::uint32_t at = 0;
        for (int v = 0; v < kBuckets; ++v) {
            for (int b = 0; b < blocks; ++b) {
                const std::uint32_t c = counts(b, d)[v];
                counts(b, d)[v] = at;
                at += c;
            }
        }
        auto move = [&](int b) {
            std::uint32_t *place = counts(b, d);
            for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); k < end;
                 ++k)
                to[place[(key_of(from[k]) >> shift) & (kBuckets - 1)]++] = from[k];
        };
        parallel.run(blocks, move);
        std::swap(from, to);
        moved = true;
    }
    return from;
}

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_REFERENCE_RADIX_H
