// axes.cpp: one axis's distinct values, rescaling collisions and near ties
// from one radix sort (axes.h).
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cmath>
#include <cstring>
#include <utility>

#include "axes.h"

namespace morvane::sweep {

namespace {

// An unsigned key that orders like the double, -0.0 and 0.0 one key, and
// back.
std::uint64_t key_of(double v) {
    if (v == 0.0) v = 0.0;
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return (b >> 63) != 0 ? ~b : b | 0x8000000000000000ull;
}

double value_of(std::uint64_t key) {
    const std::uint64_t b = (key >> 63) != 0 ? key & 0x7fffffffffffffffull : ~key;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Sorts the m keys, least significant digit first, 11 bits at a time,
// through `spare`; a digit every key shares is skipped. Returns the array
// that holds them sorted.
std::uint64_t *sort_keys(std::uint64_t *keys, std::uint64_t *spare, int m) {
    constexpr int kBits = 11, kDigits = 6, kBuckets = 1 << kBits;
    static_assert(kBits * kDigits >= 64, "the digits cover the key");
    std::uint32_t count[kDigits][kBuckets] = {};
    for (int k = 0; k < m; ++k)
        for (int d = 0; d < kDigits; ++d) ++count[d][(keys[k] >> (kBits * d)) & (kBuckets - 1)];
    std::uint64_t *from = keys, *to = spare;
    for (int d = 0; d < kDigits && m > 0; ++d) {
        const int shift = kBits * d;
        if (count[d][(from[0] >> shift) & (kBuckets - 1)] == static_cast<std::uint32_t>(m)) {
            continue;
        }
        std::uint32_t at = 0;
        for (int b = 0; b < kBuckets; ++b) {
            const std::uint32_t c = count[d][b];
            count[d][b] = at;
            at += c;
        }
        for (int k = 0; k < m; ++k) to[count[d][(from[k] >> shift) & (kBuckets - 1)]++] = from[k];
        std::swap(from, to);
    }
    return from;
}

}  // namespace

bool axis_ties(const double *v, int n, double near_below, double start, double shift,
               void *workspace, AxisTies *ties) {
    std::uint64_t *keys = static_cast<std::uint64_t *>(workspace);
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
        keys[i] = key_of(v[i]);
    }
    AxisTies t;
    if (n > 0) {
        const std::uint64_t *sorted = sort_keys(keys, keys + n, n);
        const double least = value_of(sorted[0]);
        const double greatest = value_of(sorted[n - 1]);
        const double lo = least < start ? least : start;
        const double hi = greatest > -start ? greatest : -start;
        // The rescaling is non-decreasing in v, so equal rescaled values
        // are neighbours among the sorted distinct values.
        auto rescaled = [lo, hi, shift](double u) { return ((u - lo) + shift) / (hi - lo); };
        double before = least, before_rescaled = rescaled(least);
        t.distinct = 1;
        t.rescaled = 1;
        for (int k = 1; k < n; ++k) {
            if (sorted[k] == sorted[k - 1]) continue;
            const double u = value_of(sorted[k]);
            const double r = rescaled(u);
            t.distinct += 1;
            if (r != before_rescaled) t.rescaled += 1;
            if (u - before < near_below) t.near += 1;
            before = u;
            before_rescaled = r;
        }
    }
    *ties = t;
    return true;
}

}  // namespace morvane::sweep
