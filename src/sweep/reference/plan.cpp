// plan.cpp: the sort order of the locations for the sweep, made once for many
// evaluations, and the layout of the workspace that holds it.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../sweep.h"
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

// Sorts the m entries (key, index) by key, keeping the order of equal keys
// (radix_sort()), into `keys`.
void sort_by_key(KeyIndex *keys, KeyIndex *spare, int m) {
    const KeyIndex *sorted = radix_sort(keys, spare, m, [](const KeyIndex &e) { return e.a; });
    if (sorted != keys) std::memcpy(keys, sorted, sizeof(KeyIndex) * static_cast<std::size_t>(m));
}

// Dense ranks 1, 2, ... of the m keys (ties share a rank), written at each
// location's index into rank_of. Sorts `keys` (key, index) by key; given in
// index order, equal keys stay in index order.
int dense_ranks(KeyIndex *keys, KeyIndex *spare, int m, std::int32_t *rank_of) {
    sort_by_key(keys, spare, m);
    int r = 0;
    for (int k = 0; k < m; ++k) {
        if (k == 0 || keys[k].a != keys[k - 1].a) ++r;
        rank_of[keys[k].b] = r;
    }
    return r;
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
    // in row; in the tree's 16 (n + 1) bytes the x and y ranks by location,
    // the bucket counts and the locations by y (4 n + 1 integers in all).
    KeyIndex *keys = p.q;
    KeyIndex *spare = p.row;
    std::int32_t *xrank_of = reinterpret_cast<std::int32_t *>(p.tree);
    std::int32_t *yrank_of = xrank_of + count;
    std::int32_t *bucket = yrank_of + count;  // n + 1 counts
    std::int32_t *by_y = bucket + count + 1;

    // A location with a NaN coordinate counts for no one and is left out.
    auto located = [&](const double *v) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            if (std::isnan(x[i]) || std::isnan(y[i])) continue;
            keys[count].a = order_key(v[i]);
            keys[count].b = static_cast<std::uint64_t>(i);
            ++count;
        }
        return count;
    };
    const int m = located(x);
    p.m = m;
    const int xranks = dense_ranks(keys, spare, m, xrank_of);
    located(y);
    p.ranks = dense_ranks(keys, spare, m, yrank_of);

    // The sweep order (x rank, then y rank, then index): keys now lists the
    // located points by (y, index); a stable bucket pass by x rank follows.
    for (int k = 0; k < m; ++k) by_y[k] = static_cast<std::int32_t>(keys[k].b);
    std::fill(bucket, bucket + xranks + 1, 0);
    for (int k = 0; k < m; ++k) ++bucket[xrank_of[by_y[k]]];
    int start = 0;
    for (int r = 1; r <= xranks; ++r) {
        const int c = bucket[r];
        bucket[r] = start;
        start += c;
    }
    for (int k = 0; k < m; ++k) {
        const std::int32_t i = by_y[k];
        p.order[bucket[xrank_of[i]]++] = i;
    }

    for (int k = 0; k < m; ++k) {
        const std::int32_t i = p.order[k];
        p.yrank[k] = yrank_of[i];
        std::uint8_t mk = 0;
        if (k == 0 || xrank_of[i] != xrank_of[p.order[k - 1]]) {
            mk = kNewColumn | kNewPoint;
        } else if (p.yrank[k] != p.yrank[k - 1]) {
            mk = kNewPoint;
        }
        p.mark[k] = mk;
    }
    p.mark[m] = kNewColumn | kNewPoint;
}

}  // namespace morvane::sweep
