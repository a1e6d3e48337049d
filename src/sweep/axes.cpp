// axes.cpp: one axis's distinct values, rescaling collisions and near ties,
// and the rows that may repeat another, each from one radix sort in blocks
// on the threads (axes.h).
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cmath>
#include <cstring>

#include "axes.h"
#include "reference/radix.h"
#include "threads/parallel.h"

namespace morvane::sweep {

namespace {

// The parts of a check's sort: the keys and their spare copy, then the
// radix counts of several blocks, then four counts a block.
struct CheckSpace {
    std::uint64_t *keys, *spare;
    std::uint32_t *count, *per_block;
    CheckSpace(void *workspace, int n, int blocks) {
        keys = static_cast<std::uint64_t *>(workspace);
        spare = keys + (n > 0 ? n : 0);
        count = reinterpret_cast<std::uint32_t *>(spare + (n > 0 ? n : 0));
        per_block = count + (blocks > 1 ? radix_counts(blocks) : 0);
    }
};

const std::uint64_t *sorted_keys(const CheckSpace &w, int n, int blocks, Parallel &parallel) {
    return radix_sort(
        w.keys, w.spare, n, [](std::uint64_t k) { return k; }, blocks, w.count, parallel);
}

}  // namespace

bool axis_ties(const double *v, int n, double near_below, double start, double shift,
               void *workspace, int blocks, Parallel &parallel, AxisTies *ties) {
    // One block runs in this thread, asking nothing of `parallel`.
    Serial serial;
    Parallel &on = blocks > 1 ? parallel : serial;
    blocks = std::max(blocks, 1);
    const CheckSpace w(workspace, n, blocks);
    auto keyed = [&](int b) {
        std::uint32_t finite = 1;
        for (int i = block_start(n, blocks, b), end = block_start(n, blocks, b + 1); i < end; ++i) {
            if (!std::isfinite(v[i])) finite = 0;
            w.keys[i] = order_key(v[i]);
        }
        w.per_block[4 * b] = finite;
    };
    on.run(blocks, keyed);
    for (int b = 0; b < blocks; ++b)
        if (w.per_block[4 * b] == 0) return false;
    AxisTies t;
    if (n > 0) {
        const std::uint64_t *sorted = sorted_keys(w, n, blocks, on);
        const double least = key_value(sorted[0]);
        const double greatest = key_value(sorted[n - 1]);
        const double lo = least < start ? least : start;
        const double hi = greatest > -start ? greatest : -start;
        // The rescaling is non-decreasing in v, so equal rescaled values
        // are neighbours among the sorted distinct values: each distinct
        // value is compared with the one before it, block by block.
        auto rescaled = [lo, hi, shift](double u) { return ((u - lo) + shift) / (hi - lo); };
        auto counted = [&](int b) {
            std::uint32_t distinct = 0, kept = 0, near = 0;
            for (int k = std::max(1, block_start(n, blocks, b)),
                     end = block_start(n, blocks, b + 1);
                 k < end; ++k) {
                if (sorted[k] == sorted[k - 1]) continue;
                const double u = key_value(sorted[k]);
                const double before = key_value(sorted[k - 1]);
                distinct += 1;
                if (rescaled(u) != rescaled(before)) kept += 1;
                if (u - before < near_below) near += 1;
            }
            std::uint32_t *c = w.per_block + 4 * b;
            c[1] = distinct;
            c[2] = kept;
            c[3] = near;
        };
        on.run(blocks, counted);
        t.distinct = 1;
        t.rescaled = 1;
        for (int b = 0; b < blocks; ++b) {
            t.distinct += w.per_block[4 * b + 1];
            t.rescaled += w.per_block[4 * b + 2];
            t.near += w.per_block[4 * b + 3];
        }
    }
    *ties = t;
    return true;
}

namespace {

// A row's digest: its values' bits, -0.0 as 0.0 and every NaN as one NaN,
// mixed column by column (splitmix64's finaliser).
std::uint64_t row_digest(const double *const *columns, int count, int i) {
    std::uint64_t h = 0x243f6a8885a308d3ull;  // any start: the first digits of pi
    for (int c = 0; c < count; ++c) {
        double v = columns[c][i];
        if (v == 0.0) v = 0.0;
        std::uint64_t bits;
        if (std::isnan(v)) {
            bits = 0x7ff8000000000000ull;
        } else {
            std::memcpy(&bits, &v, sizeof bits);
        }
        h = (h ^ bits) + 0x9e3779b97f4a7c15ull;
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
        h ^= h >> 31;
    }
    return h;
}

}  // namespace

void repeated_rows(const double *const *columns, int count, int n, void *workspace, int blocks,
                   Parallel &parallel, std::uint8_t *candidate) {
    Serial serial;
    Parallel &on = blocks > 1 ? parallel : serial;
    blocks = std::max(blocks, 1);
    const CheckSpace w(workspace, n, blocks);
    auto digests = [&](int b) {
        for (int i = block_start(n, blocks, b), end = block_start(n, blocks, b + 1); i < end; ++i)
            w.keys[i] = row_digest(columns, count, i);
    };
    on.run(blocks, digests);
    const std::uint64_t *sorted = n > 0 ? sorted_keys(w, n, blocks, on) : w.keys;
    // The digests that more than one row has, ascending, into the array the
    // sort left free.
    std::uint64_t *shared = sorted == w.keys ? w.spare : w.keys;
    int many = 0;
    for (int k = 1; k < n; ++k) {
        if (sorted[k] == sorted[k - 1] && (many == 0 || shared[many - 1] != sorted[k]))
            shared[many++] = sorted[k];
    }
    auto marked = [&](int b) {
        for (int i = block_start(n, blocks, b), end = block_start(n, blocks, b + 1); i < end; ++i) {
            bool found = false;
            if (many > 0)
                found = std::binary_search(shared, shared + many, row_digest(columns, count, i));
            candidate[i] = found ? 1 : 0;
        }
    };
    on.run(blocks, marked);
}

void summarise_values(const double *v, int n, int blocks, Parallel &parallel, ValueSummary *parts,
                      ValueSummary *summary) {
    Serial serial;
    Parallel &on = blocks > 1 ? parallel : serial;
    blocks = std::max(blocks, 1);
    auto summarised = [&](int b) {
        ValueSummary s;
        std::uint32_t nonfinite = 0, negative = 0, nonzero = 0;
        for (int i = block_start(n, blocks, b), end = block_start(n, blocks, b + 1); i < end; ++i) {
            const double u = v[i];
            if (!std::isfinite(u)) nonfinite += 1;
            if (u < 0) negative += 1;
            if (u != 0) nonzero += 1;
            if (u < s.least) s.least = u;
            if (u > s.greatest) s.greatest = u;
            if (u > 0 && u < s.least_positive) s.least_positive = u;
            if (!(u >= 0 && std::floor(u) == u)) s.whole = false;
        }
        s.nonfinite = nonfinite;
        s.negative = negative;
        s.nonzero = nonzero;
        parts[b] = s;
    };
    on.run(blocks, summarised);
    ValueSummary all;
    for (int b = 0; b < blocks; ++b) {
        const ValueSummary &s = parts[b];
        all.nonfinite += s.nonfinite;
        all.negative += s.negative;
        all.nonzero += s.nonzero;
        all.least = std::min(all.least, s.least);
        all.greatest = std::max(all.greatest, s.greatest);
        all.least_positive = std::min(all.least_positive, s.least_positive);
        all.whole = all.whole && s.whole;
    }
    *summary = all;
}

}  // namespace morvane::sweep
