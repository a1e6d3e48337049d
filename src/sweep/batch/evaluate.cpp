// evaluate.cpp: the batched sweep's evaluation (Batched::evaluate of
// batch.h): up to lanes() exchanges per call in one cache-blocked pass over
// the planned locations (plan.cpp), each lane giving the bits of evaluate()
// on its exchange's weights.
//
// One evaluation, for every lane at once:
//  1. The scale (index order, over ranges of locations): each lane's
//     largest weight, from the largest weight of each population before its
//     division (division by a positive number keeps the order), then the
//     weights truncated at the reference unit, summed exactly, and from them
//     the exponent e (reference/scale.h, as evaluate() chooses it).
//  2. Over ranges of whole columns in sweep order: each location's
//     D = fixed(w1) - fixed(w2), into its record, and the range's D per band
//     (or per y rank). An exclusive prefix across ranges then gives each
//     range what precedes it.
//  3. Banded form (many distinct y): the y ranks are cut into bands of
//     consecutive ranks whose Fenwick trees, K lanes wide, fit in L2, and the
//     records are kept in band order. Pass 1 is step 2 itself: with a small
//     tree over bands it sweeps each range in x and writes each group's sum
//     over lower bands and its column prefix, both within the range, into
//     the group's first record. Pass 2 goes band by band (in parallel), the
//     band's points in x order with a tree over its local ranks, adds what
//     precedes each range, and finishes each group's four quadrant
//     differences, their squares and maxima.
//     Single-tree form (few distinct y): reference/evaluate.cpp's sweep in K lanes,
//     each range starting from the row sums of the ranges before it.
//  4. The exact per-part sums are added and each lane is rounded once, as
//     evaluate() rounds. A lane whose weights the fixed point cannot carry
//     this way (non-finite or negative weights, a largest weight outside
//     [2^-400, 2^400], or a difference near 2^63 units that 64 bits leave
//     undetermined: kernels.h) is left to evaluate() itself on its
//     weights.
// Batched::evaluate runs these stages in turn, one function each below.
// Every sum is an exact integer (modulo 2^64 where the true value fits), so
// the order of the parts, the number of threads and the instruction set
// change no bit.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "../../random/exchange.h"
#include "../reference/scale.h"
#include "../reference/wide_sums.h"
#include "../sweep.h"
#include "batch.h"
#include "kernels.h"
#include "state.h"

namespace morvane::sweep {

using batch::Accum;
using batch::Array;
using batch::before_of;
using batch::Kernels;
using batch::kSmallPerRange;
using batch::maxima_of;
using batch::sums_of;
using batch::Words;
using batch::Work;

namespace {

using wide::Sum192;
using wide::U128;

// evaluate() on lane l's weights, rebuilt as the exchange body writes them,
// at the rank coordinates (which compare as the coordinates do, so both the
// sweep and teststat_'s pair loop give the same bits on them).
void by_evaluate(const batch::PlanData &st, BatchScratch::Arrays &scratch, const double *prop1,
                 const double *prop2, const Exchanges &ex, int l, double *sumsq, double *maxdev) {
    const int n = st.n;
    if (!scratch.fallback) {
        std::unique_ptr<BatchScratch::Arrays::Fallback> f(new BatchScratch::Arrays::Fallback);
        const double nan = std::nan("");
        f->x.assign(static_cast<std::size_t>(n), nan);
        f->y.assign(static_cast<std::size_t>(n), nan);
        f->w1.resize(static_cast<std::size_t>(n));
        f->w2.resize(static_cast<std::size_t>(n));
        for (int k = 0, c = 0; k < st.m; ++k) {
            if ((st.mark[k] & kNewColumn) != 0) ++c;
            f->x[st.order[k]] = c;
        }
        if (st.banded) {
            for (int b = 0; b < st.keys; ++b)
                for (int j = st.band_start[b]; j < st.band_start[b + 1]; ++j)
                    f->y[st.order[st.blist[j]]] =
                        st.band_lo[b] + static_cast<int>(st.binfo[j] & batch::kRankBits) - 1;
        } else {
            for (int k = 0; k < st.m; ++k) f->y[st.order[k]] = st.key[k] + 1;
        }
        f->workspace.resize(workspace_bytes(n));
        if (f->workspace.empty()) throw std::bad_alloc();
        prepare(f->x.data(), f->y.data(), n, f->workspace.data(), &f->plan);
        scratch.fallback = std::move(f);
    }
    BatchScratch::Arrays::Fallback &f = *scratch.fallback;
    const Divisors d{ex.s[l], ex.t[l]};
    for (int i = 0; i < n; ++i) {
        const Pair w = exchanged_weights(prop1[i], prop2[i], ((ex.mask[i] >> l) & 1u) != 0, d);
        f.w1[i] = w.first;
        f.w2[i] = w.second;
    }
    evaluate(&f.plan, f.x.data(), f.y.data(), f.w1.data(), f.w2.data(), sumsq, maxdev);
}

// The exclusive prefix, in place, of `count` words `stride` apart from v:
// each word becomes the sum (modulo 2^64) of those before it. Returns the
// sum of all.
std::uint64_t exclusive_prefix(std::uint64_t *v, std::size_t count, std::size_t stride) {
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t here = v[i * stride];
        v[i * stride] = run;
        run += here;
    }
    return run;
}

// One call of Batched::evaluate: the plan, the scratch and the kernels, the
// Work the kernels read, and what each stage hands the next.
struct Evaluation {
    const batch::PlanData &st;
    BatchScratch::Arrays &scratch;
    const Kernels &kern;
    Parallel &parallel;
    int K = 0;      // the kernels' lanes
    int count = 0;  // the exchanges evaluated, <= K
    int R = 0;      // ranges of the scale, the load and pass 1
    std::size_t keys = 0, tree_words = 0;
    Work w;
    // Lanes the kernels compute, until a stage hands a lane to evaluate().
    bool fast[kMaxLanes] = {};
    int exponent[kMaxLanes] = {};
    Array<int> bound;  // [R + 1] the ranges of whole columns

    Evaluation(const batch::PlanData &plan, BatchScratch::Arrays &s, Parallel &p)
        : st(plan), scratch(s), kern(*plan.kernels), parallel(p) {}
    std::uint64_t *key_totals_of(int p) const {
        return scratch.key_totals.get() + static_cast<std::size_t>(p) * keys * K;
    }
    std::uint64_t *tree_of(int p) const {
        return scratch.trees.get() + static_cast<std::size_t>(p) * tree_words;
    }
};

// The Work of the plan and the batch, and the lanes whose divisors are
// positive and finite (the others go to evaluate()).
void start(Evaluation &v, const double *prop1, const double *prop2, const Exchanges &ex) {
    const batch::PlanData &st = v.st;
    Work &w = v.w;
    w.n = st.n;
    w.m = st.m;
    w.ranks = st.ranks;
    w.order = st.order.data();
    w.mark = st.mark.data();
    w.key = st.key.data();
    w.located = st.located.empty() ? nullptr : st.located.data();
    w.keys = st.keys;
    w.scan_columns = st.scan_columns;
    w.band_lo = st.band_lo.data();
    w.band_start = st.band_start.data();
    w.blist = st.blist.data();
    w.binfo = st.binfo.data();
    w.bpos = st.bpos.data();
    w.aux = st.aux.empty() ? nullptr : st.aux.data();
    w.prop1 = prop1;
    w.prop2 = prop2;
    w.mask = ex.mask;
    w.parallel = &v.parallel;
    for (int l = 0; l < v.K; ++l) {
        w.s[l] = w.t[l] = 1.0;
        w.unit[l] = w.scale[l] = 0.0;
        if (l >= v.count) continue;
        const double s = ex.s[l], t = ex.t[l];
        v.fast[l] = s > 0.0 && s <= DBL_MAX && t > 0.0 && t <= DBL_MAX;
        if (v.fast[l]) {
            w.s[l] = s;
            w.t[l] = t;
        }
    }
    v.R = v.scratch.ranges;
    v.keys = static_cast<std::size_t>(st.keys);
    v.tree_words = (v.keys + 1) * v.K;
    w.record = v.scratch.record.get();
    w.stride = static_cast<std::size_t>(v.K) * (st.banded ? batch::kRecordFields : 1);
    w.aux_sums = v.scratch.aux_sums.get();
    // Ranges of whole columns for the load and pass 1.
    v.bound.resize(static_cast<std::size_t>(v.R) + 1);
    for (int p = 0; p <= v.R; ++p) {
        int k = static_cast<int>(static_cast<long long>(st.m) * p / v.R);
        while (k < st.m && (st.mark[k] & kNewColumn) == 0) ++k;
        v.bound[p] = k;
    }
}

// Stage 1, the scale, in index order over ranges of locations: each lane's
// largest weight (a lane with a weight the fixed point cannot hold goes to
// evaluate()), then its weights truncated at the reference unit and summed,
// and from them the exponent. False when stopped; *any_fast whether a lane
// is left for the kernels.
bool choose_scales(Evaluation &v, bool *any_fast) {
    Work &w = v.w;
    const int K = v.K, R = v.R, n = v.st.n;
    Words &small = v.scratch.small;
    auto index_begin = [n, R](int p) {
        return static_cast<int>(static_cast<long long>(n) * p / R);
    };
    auto largest = [&](int p) {
        double *part = maxima_of(small, p);
        bool bad = false;
        v.kern.scan_largest(w, index_begin(p), index_begin(p + 1), part, part + K, &bad);
        part[2 * kMaxLanes] = bad ? 1.0 : 0.0;
    };
    v.parallel.run(R, largest);
    if (v.parallel.stopping()) return false;
    bool bad = false;
    double max1[kMaxLanes] = {}, max2[kMaxLanes] = {};
    for (int p = 0; p < R; ++p) {
        const double *part = maxima_of(small, p);
        bad = bad || part[2 * kMaxLanes] != 0.0;
        for (int l = 0; l < K; ++l) {
            max1[l] = std::max(max1[l], part[l]);
            max2[l] = std::max(max2[l], part[K + l]);
        }
    }
    int unit_exponent[kMaxLanes] = {};
    bool truncate = false;
    for (int l = 0; l < v.count; ++l) {
        if (bad) v.fast[l] = false;
        if (!v.fast[l]) continue;
        const double big = std::max(max1[l] / w.s[l], max2[l] / w.t[l]);
        if (!scale::in_range(big)) {
            v.fast[l] = false;
            w.s[l] = w.t[l] = 1.0;
            continue;
        }
        if (big == 0.0) continue;  // e = 0, as evaluate() has it
        unit_exponent[l] = scale::reference_unit(big);
        w.unit[l] = std::ldexp(1.0, unit_exponent[l]);
        truncate = true;
    }
    if (truncate) {
        auto truncated = [&](int p) {
            v.kern.scan_truncated(w, index_begin(p), index_begin(p + 1), sums_of(small, p));
        };
        v.parallel.run(R, truncated);
        if (v.parallel.stopping()) return false;
        for (int l = 0; l < v.count; ++l) {
            if (!v.fast[l] || w.unit[l] == 0.0) continue;
            U128 t1{0, 0}, t2{0, 0};
            for (int p = 0; p < R; ++p) {
                const std::uint64_t *part = sums_of(small, p);
                scale::add128(t1, part[(2 * l) * 2], part[(2 * l) * 2 + 1]);
                scale::add128(t2, part[(2 * l + 1) * 2], part[(2 * l + 1) * 2 + 1]);
            }
            v.exponent[l] = scale::exponent(unit_exponent[l], t1, t2, n);
        }
    }
    for (int l = 0; l < v.count; ++l) {
        if (!v.fast[l]) continue;
        w.scale[l] = std::ldexp(1.0, v.exponent[l]);
        *any_fast = true;
    }
    return true;
}

// Stage 2, the load over ranges of whole columns (in the banded form pass 1
// with it): each location's D into its record, each range's D per key; then
// both populations' totals, below 2^64 in every lane kept (as the scale
// makes them; evaluate() needs the same). False when stopped; *any_fast
// whether a lane is left.
bool load_records(Evaluation &v, bool *any_fast) {
    Work &w = v.w;
    const int K = v.K, R = v.R;
    Words &small = v.scratch.small;
    auto loading = [&](int p) {
        std::uint64_t *totals = v.key_totals_of(p);
        std::uint64_t *sums = sums_of(small, p);
        if (v.st.banded) {
            v.kern.pass1(w, v.bound[p], v.bound[p + 1], totals, sums, sums + 2 * K, v.tree_of(p));
        } else {
            std::memset(totals, 0, sizeof(std::uint64_t) * v.keys * K);
            v.kern.load(w, v.bound[p], v.bound[p + 1], totals, sums, sums + 2 * K);
        }
    };
    v.parallel.run(R, loading);
    if (v.parallel.stopping()) return false;
    *any_fast = false;
    for (int l = 0; l < K; ++l) w.total1[l] = w.total2[l] = 0;
    for (int l = 0; l < v.count; ++l) {
        if (!v.fast[l]) continue;
        for (int pop = 0; pop < 2; ++pop) {
            std::uint64_t total = 0;
            bool over = false;
            for (int p = 0; p < R; ++p) {
                const std::uint64_t *sums = sums_of(small, p);
                const std::uint64_t x = sums[pop * K + l];
                total += x;
                over = over || total < x || sums[2 * K + pop * K + l] != 0;
            }
            if (over) v.fast[l] = false;
            (pop == 0 ? w.total1 : w.total2)[l] = total;
        }
        *any_fast = *any_fast || v.fast[l];
    }
    return true;
}

// Between stages 2 and 3: what precedes each range and key. Per key and
// lane the exclusive prefix across ranges; base gets the exclusive prefix
// over keys of the totals (band_base, or below[r] at index r) and, at index
// keys, the total; each range's D before it in all and, banded, in the
// bands below each band.
void prefixes(Evaluation &v) {
    Work &w = v.w;
    const int K = v.K, R = v.R;
    const std::size_t keys = v.keys;
    Words &small = v.scratch.small;
    std::uint64_t *base = v.scratch.base.get();
    for (std::size_t e = 0; e < keys * K; ++e)
        base[e] = exclusive_prefix(v.key_totals_of(0) + e, static_cast<std::size_t>(R), keys * K);
    for (int l = 0; l < K; ++l) base[keys * K + l] = exclusive_prefix(base + l, keys, K);
    for (int l = 0; l < K; ++l) {
        std::uint64_t run = 0;
        for (int p = 0; p < R; ++p) {
            before_of(small, p)[l] = run;
            const std::uint64_t *sums = sums_of(small, p);
            run += sums[l] - sums[K + l];
        }
    }
    w.total = base + keys * K;
    w.band_base = base;
    w.below = base;
    w.bound = v.bound.data();
    w.before = before_of(small, 0);
    w.before_stride = kSmallPerRange;
    if (v.st.banded) {
        for (int p = 0; p < R; ++p)
            for (int l = 0; l < K; ++l) exclusive_prefix(v.key_totals_of(p) + l, keys, K);
        w.lower_before = v.key_totals_of(0);
    }
}

// Stage 3, the sweep: banded, pass 2 band by band on the threads' slots;
// else the single tree over each range. False when stopped.
bool sweep_lanes(Evaluation &v) {
    BatchScratch::Arrays &scratch = v.scratch;
    std::memset(static_cast<void *>(scratch.accum.data()), 0, scratch.accum.bytes());
    if (v.st.banded) {
        std::atomic<int> next{0};
        const std::size_t band_words = (static_cast<std::size_t>(v.st.band_size) + 1) * v.K;
        auto second = [&](int slot) {
            std::uint64_t *arrays =
                scratch.band_arrays.get() + static_cast<std::size_t>(slot) * 3 * band_words;
            for (;;) {
                if (v.parallel.stopping()) return;
                const int b = next.fetch_add(1, std::memory_order_relaxed);
                if (b >= v.st.keys) return;
                v.kern.pass2(v.w, b, arrays, arrays + band_words, arrays + 2 * band_words,
                             &scratch.accum[slot]);
            }
        };
        v.parallel.run(scratch.slots, second);
    } else {
        std::uint64_t *rows = scratch.rows.get();
        auto single = [&](int p) {
            v.kern.single(v.w, v.bound[p], v.bound[p + 1], v.key_totals_of(p),
                          before_of(scratch.small, p), v.tree_of(p),
                          rows + static_cast<std::size_t>(p) * v.tree_words, &scratch.accum[p]);
        };
        v.parallel.run(v.R, single);
    }
    return !v.parallel.stopping();
}

// Stage 4: each fast lane's exact sums over the parts, rounded once as
// evaluate() rounds; a lane with an undetermined D goes to evaluate().
void round_lanes(Evaluation &v, double *sumsq, double *maxdev) {
    const Array<Accum> &accum = v.scratch.accum;
    for (int l = 0; l < v.count; ++l) {
        if (!v.fast[l]) continue;
        for (std::size_t i = 0; i < accum.size(); ++i)
            if (accum[i].undetermined[l] != 0) v.fast[l] = false;
        if (!v.fast[l]) continue;
        Sum192 squares;
        std::uint64_t largest[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < accum.size(); ++i) {
            const Accum &a = accum[i];
            std::uint64_t c = 0;
            for (int w = 0; w < 3; ++w) {
                const std::uint64_t x = a.squares[w][l];
                const std::uint64_t s = squares.limb[w] + x;
                const std::uint64_t s2 = s + c;
                c = (s < x ? 1 : 0) + (s2 < s ? 1 : 0);
                squares.limb[w] = s2;
            }
            for (int o = 0; o < 4; ++o) largest[o] = std::max(largest[o], a.largest[o][l]);
        }
        Sum192 top;
        for (int o = 0; o < 4; ++o) top.add(largest[o]);
        const int e = v.exponent[l];
        sumsq[l] = wide::to_double(squares, -2 * e - 2);
        maxdev[l] = wide::to_double(top, -e - 2);
    }
}

}  // namespace

void Batched::evaluate(const double *prop1, const double *prop2, const Exchanges &ex,
                       BatchScratch &scratch, Parallel &parallel, double *sumsq,
                       double *maxdev) const {
    Evaluation v(*state_, scratch.arrays(), parallel);
    v.K = v.kern.lanes;
    v.count = std::max(0, std::min(ex.count, v.K));
    for (int l = 0; l < v.count; ++l) sumsq[l] = maxdev[l] = 0.0;
    v.scratch.by_evaluate = 0;
    if (v.st.n <= 0 || v.count == 0) return;
    start(v, prop1, prop2, ex);
    bool any_fast = false;
    if (v.st.m > 0 && !choose_scales(v, &any_fast)) return;
    if (any_fast && !load_records(v, &any_fast)) return;
    if (any_fast) {
        prefixes(v);
        if (!sweep_lanes(v)) return;
        round_lanes(v, sumsq, maxdev);
    }
    // evaluate() for the lanes left (a fast lane without located points
    // keeps 0 and 0, as evaluate() gives).
    for (int l = 0; l < v.count; ++l) {
        if (v.fast[l]) continue;
        if (parallel.stopping()) return;
        ++v.scratch.by_evaluate;
        by_evaluate(v.st, v.scratch, prop1, prop2, ex, l, &sumsq[l], &maxdev[l]);
    }
}

}  // namespace morvane::sweep
