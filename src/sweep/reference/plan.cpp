// plan.cpp: the sort order of the locations for the sweep, made once for many
// evaluations, and the layout of the workspace that holds it.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../sweep.h"
#include "../threads/parallel.h"
#include "radix.h"

namespace morvane::sweep {

namespace {

// Offsets of the arrays in a workspace for n locations, each aligned to 16
// bytes from a base that is itself aligned up from the caller's pointer.
struct Layout {
    std::size_t order, yrank, mark, flags, w, q, tree, row, below, end;
};

constexpr std::size_t kAlign = 16;

std::size_t round_up(std::size_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

Layout layout(std::size_t n) {
    Layout l;
    std::size_t at = 0;
    auto take = [&at](std::size_t bytes) {
        std::size_t start = at;
        at = round_up(at + bytes);
        return start;
    };
    l.order = take(sizeof(std::int32_t) * n);
    l.yrank = take(sizeof(std::int32_t) * n);
    l.mark = take(n + 1);
    l.flags = take(sizeof(std::uint16_t) * n);
    l.w = take(sizeof(Weights) * n);
    l.q = take(sizeof(TwoPopulations) * n);
    l.tree = take(sizeof(TwoPopulations) * (n + 1));
    l.row = take(sizeof(TwoPopulations) * (n + 1));
    l.below = take(sizeof(TwoPopulations) * (n + 1));
    l.end = at;
    return l;
}

// While sorting, the plan's arrays of TwoPopulations hold (key, index)
// entries instead: .a the key, .b the location's index.
using KeyIndex = TwoPopulations;

// The parts of the sort, each in `blocks` blocks of its entries on
// `parallel` (radix_sort()'s blocks): every block writes only its own
// entries, or places that the counts of the blocks before it fix, so the
// plan is the same whatever the blocks and threads.
struct Sorting {
    Parallel &parallel;
    int blocks;
    // radix_counts(blocks) counts (none for one block, which sorts with
    // counts of its own), then blocks + 1 more.
    std::uint32_t *count;
    std::uint32_t *per_block() const { return count + (blocks > 1 ? radix_counts(blocks) : 0); }

    // The running totals of per_block()[0 .. blocks) in place, the total
    // in per_block()[blocks].
    void running_totals() const {
        std::uint32_t *c = per_block();
        std::uint32_t at = 0;
        for (int b = 0; b <= blocks; ++b) {
            const std::uint32_t v = b < blocks ? c[b] : 0;
            c[b] = at;
            at += v;
        }
    }

    // For each block of [0, m), the place of its first item that `counts`
    // counts among all such items, and their total in per_block()[blocks]:
    // the block-by-block tallies, then their running_totals().
    template <class Counts>
    std::uint32_t *counted_starts(int m, Counts counts) const {
        std::uint32_t *c = per_block();
        auto tally = [&](int b) {
            std::uint32_t k = 0;
            for (int i = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); i < end;
                 ++i)
                k += counts(i) ? 1 : 0;
            c[b] = k;
        };
        parallel.run(blocks, tally);
        running_totals();
        return c;
    }

    // The entries (order_key(v[i]), i) of the locations whose x and y are
    // both not NaN, in index order, into keys; returns their number. A
    // location with a NaN coordinate counts for no one and is left out.
    int located_keys(const double *x, const double *y, int n, const double *v,
                     KeyIndex *keys) const {
        auto located = [x, y](int i) { return !std::isnan(x[i]) && !std::isnan(y[i]); };
        std::uint32_t *c = counted_starts(n, located);
        auto fill = [&](int b) {
            std::uint32_t at = c[b];
            for (int i = block_start(n, blocks, b), end = block_start(n, blocks, b + 1); i < end;
                 ++i) {
                if (!located(i)) continue;
                keys[at].a = order_key(v[i]);
                keys[at].b = static_cast<std::uint64_t>(i);
                ++at;
            }
        };
        parallel.run(blocks, fill);
        return static_cast<int>(c[blocks]);
    }

    // Sorts the m entries (key, index) by key, keeping the order of equal
    // keys, into `keys`.
    void sort_by_key(KeyIndex *keys, KeyIndex *spare, int m) const {
        const KeyIndex *sorted = radix_sort(
            keys, spare, m, [](const KeyIndex &e) { return e.a; }, blocks, count, parallel);
        if (sorted == keys) return;
        auto copy = [&](int b) {
            const int k = block_start(m, blocks, b);
            std::memcpy(
                keys + k, sorted + k,
                sizeof(KeyIndex) * static_cast<std::size_t>(block_start(m, blocks, b + 1) - k));
        };
        parallel.run(blocks, copy);
    }

    // Dense ranks 1, 2, ... of the m keys (ties share a rank), written at
    // each location's index into rank_of. Sorts `keys` (key, index) by key;
    // given in index order, equal keys stay in index order.
    int dense_ranks(KeyIndex *keys, KeyIndex *spare, int m, std::int32_t *rank_of) const {
        sort_by_key(keys, spare, m);
        auto starts = [keys](int k) { return k == 0 || keys[k].a != keys[k - 1].a; };
        std::uint32_t *c = counted_starts(m, starts);
        auto rank = [&](int b) {
            std::int32_t r = static_cast<std::int32_t>(c[b]);
            for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); k < end;
                 ++k) {
                if (starts(k)) ++r;
                rank_of[keys[k].b] = r;
            }
        };
        parallel.run(blocks, rank);
        return static_cast<int>(c[blocks]);
    }
};

// The blocks of prepare()'s sort on `threads` threads. Their counts go in
// the plan's `below` array while it sorts: 16 (n + 1) bytes, 4 (n + 1)
// counts, room for radix_counts() and one total of each block and one more.
int prepare_blocks(int n, int threads) {
    const std::int64_t room = 4 * (static_cast<std::int64_t>(n < 0 ? 0 : n) + 1) - 1;
    const int most = static_cast<int>(room / (static_cast<std::int64_t>(radix_counts(1)) + 1));
    return std::max(1, std::min(radix_blocks(n, threads), most));
}

}  // namespace

std::size_t workspace_bytes(int n) {
    if (n < 0) n = 0;
    // 91 bytes a location and a few alignments: refuse sizes a size_t cannot
    // hold (only on 32-bit systems).
    if (static_cast<std::size_t>(n) > (static_cast<std::size_t>(-1) - 1024) / 128) return 0;
    return layout(static_cast<std::size_t>(n)).end + kAlign;
}

void prepare(const double *x, const double *y, int n, void *workspace, Plan *plan) {
    Serial serial;
    prepare(x, y, n, workspace, plan, serial);
}

void prepare(const double *x, const double *y, int n, void *workspace, Plan *plan,
             Parallel &parallel) {
    if (n < 0) n = 0;
    const std::size_t count = static_cast<std::size_t>(n);
    const Layout l = layout(count);
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(workspace);
    unsigned char *base = static_cast<unsigned char *>(workspace) + (round_up(raw) - raw);

    Plan &p = *plan;
    p.n = n;
    p.order = reinterpret_cast<std::int32_t *>(base + l.order);
    p.yrank = reinterpret_cast<std::int32_t *>(base + l.yrank);
    p.mark = base + l.mark;
    p.flags = reinterpret_cast<std::uint16_t *>(base + l.flags);
    p.w = reinterpret_cast<Weights *>(base + l.w);
    p.q = reinterpret_cast<TwoPopulations *>(base + l.q);
    p.tree = reinterpret_cast<TwoPopulations *>(base + l.tree);
    p.row = reinterpret_cast<TwoPopulations *>(base + l.row);
    p.below = reinterpret_cast<TwoPopulations *>(base + l.below);

    // Scratch while sorting: the (key, index) entries in q, their spare copy
    // in row; in the tree's 16 (n + 1) bytes the x and y ranks by location;
    // in below's the counts of the blocks.
    KeyIndex *keys = p.q;
    KeyIndex *spare = p.row;
    std::int32_t *xrank_of = reinterpret_cast<std::int32_t *>(p.tree);
    std::int32_t *yrank_of = xrank_of + count;
    // One block runs in this thread, asking nothing of `parallel`.
    const int blocks = prepare_blocks(n, parallel.threads());
    Serial serial;
    Parallel &on = blocks > 1 ? parallel : serial;
    const Sorting sorting{on, blocks, reinterpret_cast<std::uint32_t *>(p.below)};

    const int m = sorting.located_keys(x, y, n, x, keys);
    p.m = m;
    sorting.dense_ranks(keys, spare, m, xrank_of);
    sorting.located_keys(x, y, n, y, keys);
    p.ranks = sorting.dense_ranks(keys, spare, m, yrank_of);

    // The sweep order (x rank, then y rank, then index): keys now lists the
    // located points by (y, index); a stable sort by x rank follows.
    auto by_x = [&](int b) {
        for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); k < end; ++k)
            keys[k].a = static_cast<std::uint64_t>(xrank_of[keys[k].b]);
    };
    on.run(blocks, by_x);
    sorting.sort_by_key(keys, spare, m);

    auto marks = [&](int b) {
        for (int k = block_start(m, blocks, b), end = block_start(m, blocks, b + 1); k < end; ++k) {
            const std::int32_t i = static_cast<std::int32_t>(keys[k].b);
            p.order[k] = i;
            p.yrank[k] = yrank_of[i];
            std::uint8_t mk = 0;
            if (k == 0 || keys[k].a != keys[k - 1].a) {
                mk = kNewColumn | kNewPoint;
            } else if (yrank_of[i] != yrank_of[keys[k - 1].b]) {
                mk = kNewPoint;
            }
            p.mark[k] = mk;
        }
    };
    on.run(blocks, marks);
    p.mark[m] = kNewColumn | kNewPoint;
}

}  // namespace morvane::sweep
