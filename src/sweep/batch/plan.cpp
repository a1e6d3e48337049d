// plan.cpp: the batched sweep's plan (batch.h): the kernels chosen for this
// CPU, the sweep order that prepare() makes, the form (banded or a single
// tree) and its bands, and the scratch of the evaluations (evaluate.cpp).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "../reference/radix.h"
#include "../sweep.h"
#include "../threads/parallel.h"
#include "batch.h"
#include "kernels.h"
#include "state.h"

namespace morvane::sweep {

using batch::Accum;
using batch::Array;
using batch::Kernels;
using batch::kSmallPerRange;

namespace {

// Dispatch: the batched sweep asks the CPU once per plan. choose_kernels()
// picks a table of kernels (kernels.h: one per instruction set and lane
// count) when the plan is made and the plan keeps it, so every evaluation
// of that plan calls the same kernels through the table, with no CPU check.
// (The pair loop instead checks the CPU on every call: quadrant_sums() of
// src/test/quadrant_kernels.cpp, which threads/pair_runs.cpp calls.)
bool cpu_runs(BatchOptions::Target target) {
    switch (target) {
        case BatchOptions::Target::kAuto:
        case BatchOptions::Target::kBaseline:
            return true;
        case BatchOptions::Target::kAvx2:
#if MORVANE_BATCH_X86_KERNELS
            return batch::avx2_kernels(8) != nullptr && __builtin_cpu_supports("avx2");
#else
            return false;
#endif
        case BatchOptions::Target::kAvx512:
#if MORVANE_BATCH_X86_KERNELS
            return batch::avx512_kernels(8) != nullptr && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#else
            return false;
#endif
    }
    return false;
}

// The kernels the options ask for, or the widest this CPU runs.
const Kernels *choose_kernels(const BatchOptions &o) {
    using T = BatchOptions::Target;
    T target = o.target;
    if (target == T::kAuto) {
        target = cpu_runs(T::kAvx512) ? T::kAvx512 : cpu_runs(T::kAvx2) ? T::kAvx2 : T::kBaseline;
    } else if (!cpu_runs(target)) {
        throw std::invalid_argument("this CPU cannot run the batched sweep's kernels asked for");
    }
    // One native register a vector by default: the widths measured fastest
    // per lane (wider generic vectors compile to much slower code).
    const int lanes = o.lanes != 0           ? o.lanes
                      : target == T::kAvx512 ? 8
                      : target == T::kAvx2   ? 4
                                             : 2;
    const Kernels *k = target == T::kAvx512 ? batch::avx512_kernels(lanes)
                       : target == T::kAvx2 ? batch::avx2_kernels(lanes)
                                            : batch::baseline_kernels(lanes);
    if (k == nullptr) throw std::invalid_argument("no batched kernels of that lane count");
    return k;
}

// A band's Fenwick tree, K lanes wide, within about 256 KB.
constexpr std::size_t kBandBytes = 256 * 1024;

// Pass 1 and the load run over this many ranges of sweep positions for a
// scratch of `threads` threads: two a thread, so that a stop request is
// seen between ranges even on one thread, and none much below 4096
// locations.
int ranges_for(int m, int threads) {
    const int most = std::max(1, m / 4096);
    return std::max(1, std::min(2 * std::max(threads, 1), most));
}

}  // namespace

BatchScratch::BatchScratch(std::unique_ptr<Arrays> arrays) : arrays_(std::move(arrays)) {}
BatchScratch::~BatchScratch() = default;

namespace {

// The sizes (in words) of a scratch's arrays.
struct ScratchSizes {
    int ranges, slots;
    std::size_t record, key_totals, trees, rows, band_arrays, base, aux_sums, small;
    std::size_t words() const {
        return record + key_totals + trees + rows + band_arrays + base + aux_sums + small;
    }
};

ScratchSizes sizes_for(const batch::PlanData &s, int threads) {
    ScratchSizes z{};
    const std::size_t K = static_cast<std::size_t>(s.kernels->lanes);
    const std::size_t m = static_cast<std::size_t>(s.m);
    const std::size_t keys = static_cast<std::size_t>(s.keys);
    z.ranges = ranges_for(s.m, threads);
    z.slots = s.banded ? std::max(1, std::min(threads, s.keys)) : 1;
    const std::size_t r = static_cast<std::size_t>(z.ranges);
    z.record = m * K * (s.banded ? batch::kRecordFields : 1);
    z.key_totals = r * keys * K;
    z.trees = r * (keys + 1) * K;
    z.rows = s.banded ? 0 : r * (keys + 1) * K;
    z.band_arrays = s.banded ? static_cast<std::size_t>(z.slots) * 3 *
                                   (static_cast<std::size_t>(s.band_size) + 1) * K
                             : 0;
    z.base = (keys + 1) * K;
    z.aux_sums = static_cast<std::size_t>(s.aux_count) * 2 * K;
    z.small = r * kSmallPerRange;
    return z;
}

// The bytes new_scratch() allocates for a plan's scratch.
std::size_t scratch_bytes_of(const batch::PlanData &s, int threads) {
    const ScratchSizes z = sizes_for(s, threads);
    return sizeof(BatchScratch) + sizeof(BatchScratch::Arrays) + sizeof(std::uint64_t) * z.words() +
           sizeof(Accum) * static_cast<std::size_t>(std::max(z.ranges, z.slots));
}

}  // namespace

namespace {

// The y ranks a band holds at most for kernels of `lanes` lanes, and
// whether a plan of `ranks` y ranks is banded.
int band_ranks_for(const BatchOptions &options, int lanes) {
    const int band = options.band_ranks > 0
                         ? options.band_ranks
                         : static_cast<int>(kBandBytes / (sizeof(std::uint64_t) * lanes));
    return std::min<int>(band, static_cast<int>(batch::kRankBits) - 1);
}
bool banded_for(const BatchOptions &options, int ranks, int band) {
    using F = BatchOptions::Form;
    return ranks > 0 && (options.form == F::kBanded || (options.form == F::kAuto && ranks > band));
}

// Bands of equal numbers of y ranks, at most `band` each (the last may
// have fewer): their number (keys) and size.
void band_layout(batch::PlanData &s, int band) {
    const int bands = (s.ranks + band - 1) / band;
    s.keys = bands;
    s.band_size = (s.ranks + bands - 1) / bands;
}

// The banded form's plan: bands of `band` y ranks (the last may have
// fewer), the columns with points in several bands and their runs in each
// (aux), and each band's points in sweep (x) order with their local ranks
// and marks. The passes over every point run in `blocks` blocks of sweep
// positions (and the bands' marks band by band) on `parallel`; each writes
// only its own entries, or places that the counts of the blocks before it
// fix, so the plan is the same on any number.
void plan_bands(batch::PlanData &s, const Array<std::int32_t> &yrank, int band, int blocks,
                Parallel &parallel) {
    const int m = s.m;
    band_layout(s, band);
    const int bands = s.keys;
    const int size = s.band_size;
    s.band_lo.resize(static_cast<std::size_t>(bands) + 1);
    for (int b = 0; b <= bands; ++b) s.band_lo[b] = 1 + std::min(s.ranks, b * size);
    auto keyed = [&](int p) {
        for (int k = block_start(m, blocks, p), end = block_start(m, blocks, p + 1); k < end; ++k)
            s.key[k] = (yrank[k] - 1) / size;
    };
    parallel.run(blocks, keyed);

    // Columns, and those with points in more than one band: the first sweep
    // position of each of their runs in one band gets an index of aux_sums.
    Array<std::int32_t> column;
    column.resize(static_cast<std::size_t>(m));
    Array<std::uint8_t> many;
    many.resize(static_cast<std::size_t>(m));
    for (int k = 0, c = -1; k < m;) {
        int end = k + 1;
        while ((s.mark[end] & kNewColumn) == 0) ++end;
        ++c;
        const bool spans = s.key[k] != s.key[end - 1];
        for (int j = k; j < end; ++j) {
            column[j] = c;
            many[j] = spans ? 1 : 0;
        }
        if (spans) {
            if (s.aux.empty()) s.aux.assign(static_cast<std::size_t>(m), -1);
            for (int j = k; j < end; ++j)
                if (j == k || s.key[j] != s.key[j - 1]) s.aux[j] = s.aux_count++;
        }
        k = end;
    }

    // Each band's points in sweep (x) order, with their local ranks and
    // marks: each block's points of a band go after those of the blocks
    // before it.
    s.band_start.assign(static_cast<std::size_t>(bands) + 1, 0);
    s.blist.resize(static_cast<std::size_t>(m));
    s.bpos.resize(static_cast<std::size_t>(m));
    s.binfo.resize(static_cast<std::size_t>(m));
    {
        Array<std::int32_t> fill;  // [blocks][bands]: the block's next place in each band
        fill.resize(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(bands));
        auto counted = [&](int p) {
            std::int32_t *f = fill.data() + static_cast<std::size_t>(p) * bands;
            for (int k = block_start(m, blocks, p), end = block_start(m, blocks, p + 1); k < end;
                 ++k)
                ++f[s.key[k]];
        };
        parallel.run(blocks, counted);
        std::int32_t at = 0;
        for (int b = 0; b < bands; ++b) {
            s.band_start[b] = at;
            for (int p = 0; p < blocks; ++p) {
                std::int32_t &f = fill[static_cast<std::size_t>(p) * bands + b];
                const std::int32_t c = f;
                f = at;
                at += c;
            }
        }
        s.band_start[bands] = at;
        auto placed = [&](int p) {
            std::int32_t *f = fill.data() + static_cast<std::size_t>(p) * bands;
            for (int k = block_start(m, blocks, p), end = block_start(m, blocks, p + 1); k < end;
                 ++k) {
                s.bpos[k] = f[s.key[k]]++;
                s.blist[s.bpos[k]] = k;
            }
        };
        parallel.run(blocks, placed);
    }
    auto band_marks = [&](int b) {
        for (int j = s.band_start[b]; j < s.band_start[b + 1]; ++j) {
            const int k = s.blist[j];
            std::uint32_t info = static_cast<std::uint32_t>(yrank[k] - s.band_lo[b] + 1);
            const bool segment = j == s.band_start[b] || column[k] != column[s.blist[j - 1]];
            if (segment) info |= batch::kSegmentStart;
            if (segment || yrank[k] != yrank[s.blist[j - 1]]) info |= batch::kGroupStart;
            if (many[k] != 0) info |= batch::kManyBands;
            s.binfo[j] = info;
        }
    };
    parallel.run(bands, band_marks);
}

}  // namespace

Batched::Batched(const double *x, const double *y, int n, Parallel &parallel)
    : Batched(x, y, n, parallel, BatchOptions()) {}

Batched::Batched(const double *x, const double *y, int n, Parallel &parallel,
                 const BatchOptions &options)
    : state_(new State) {
    State &s = *state_;
    s.kernels = choose_kernels(options);
    if (n < 0) n = 0;
    s.n = n;
    const int K = s.kernels->lanes;

    // The sweep order, y ranks and marks as prepare() makes them, which
    // keeps this plan's order that of evaluate()'s.
    Array<std::int32_t> yrank;
    {
        // Left uninitialised: prepare() writes what it reads, and zeroing
        // 91 bytes a location in this thread took longer than its sort.
        const std::size_t bytes = workspace_bytes(n);
        if (bytes == 0) throw std::bad_alloc();
        batch::Words workspace;
        workspace.allocate((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        Plan p;
        prepare(x, y, n, workspace.get(), &p, parallel);
        s.m = p.m;
        s.ranks = p.ranks;
        s.order.assign(p.order, p.order + p.m);
        yrank.assign(p.yrank, p.yrank + p.m);
        s.mark.assign(p.mark, p.mark + p.m + 1);
    }
    const int m = s.m;
    if (m < n) {
        s.located.assign(static_cast<std::size_t>(n), 0);
        for (int k = 0; k < m; ++k) s.located[s.order[k]] = 1;
    }

    const int band = band_ranks_for(options, K);
    s.banded = banded_for(options, s.ranks, band);
    s.key.resize(static_cast<std::size_t>(m));
    if (!s.banded) {
        s.keys = s.ranks;
        for (int k = 0; k < m; ++k) s.key[k] = yrank[k] - 1;
        // A pass up the row sums costs a column about `ranks` additions,
        // the tree about 2 log2(ranks) a location: the pass where columns
        // hold on average more locations than ranks / (2 log2(ranks)).
        int columns = 0;
        for (int k = 0; k < m; ++k) columns += (s.mark[k] & kNewColumn) != 0 ? 1 : 0;
        const double per_column = columns > 0 ? static_cast<double>(m) / columns : 0.0;
        const double levels = std::log2(static_cast<double>(s.ranks) + 1.0);
        s.scan_columns = per_column * 2.0 * levels >= s.ranks;
        return;
    }

    const int blocks = radix_blocks(m, parallel.threads());
    Serial serial;
    plan_bands(s, yrank, band, blocks, blocks > 1 ? parallel : serial);
}

Batched::~Batched() = default;

int Batched::n() const { return state_->n; }
int Batched::lanes() const { return state_->kernels->lanes; }
bool Batched::runs_here(BatchOptions::Target target) { return cpu_runs(target); }
const char *Batched::target_name() const { return state_->kernels->name; }
bool Batched::banded() const { return state_->banded; }
int Batched::bands() const { return state_->banded ? state_->keys : 0; }
int Batched::lanes_by_evaluate(const BatchScratch &scratch) { return scratch.arrays().by_evaluate; }

std::size_t Batched::plan_bytes() const {
    const State &s = *state_;
    return sizeof(State) + s.order.bytes() + s.key.bytes() + s.band_lo.bytes() +
           s.band_start.bytes() + s.blist.bytes() + s.bpos.bytes() + s.aux.bytes() +
           s.binfo.bytes() + s.mark.bytes() + s.located.bytes();
}

std::size_t Batched::scratch_bytes(int threads) const {
    return scratch_bytes_of(*state_, std::max(threads, 1));
}

BatchFootprint Batched::footprint(int n, int columns, int ranks, int threads,
                                  const BatchOptions &options) {
    // The plan's fields that size its arrays and its scratch, as the
    // constructor would set them for this shape.
    batch::PlanData s;
    s.kernels = choose_kernels(options);
    s.n = s.m = std::max(n, 0);
    s.ranks = std::max(std::min(ranks, s.m), s.m > 0 ? 1 : 0);
    const int band = band_ranks_for(options, s.kernels->lanes);
    s.banded = banded_for(options, s.ranks, band);
    if (s.banded) {
        band_layout(s, band);
        // Columns of several locations may each run across bands, in at
        // most a run per location and band: the m - columns locations
        // beyond the first of each column make at most 2 (m - columns)
        // locations in such columns, and there are at most columns x bands
        // runs.
        columns = std::max(columns, 1);
        if (columns < s.m) {
            const std::int64_t shared = 2 * static_cast<std::int64_t>(s.m - columns);
            const std::int64_t runs = static_cast<std::int64_t>(columns) * s.keys;
            s.aux_count = static_cast<int>(std::min({shared, runs, std::int64_t{s.m}}));
        }
    } else {
        s.keys = s.ranks;
    }
    const std::size_t m = static_cast<std::size_t>(s.m);
    const std::size_t i32 = sizeof(std::int32_t);
    BatchFootprint f;
    f.banded = s.banded;
    f.lanes = s.kernels->lanes;
    // Kept: order, key and mark; banded, the bands' bounds and starts, each
    // band's list, positions and information, and aux where a column spans
    // bands.
    const std::size_t bands = static_cast<std::size_t>(s.banded ? s.keys : 0);
    const std::size_t aux = s.aux_count > 0 ? i32 * m : 0;
    f.plan = sizeof(State) + 2 * i32 * m + (m + 1) +
             (s.banded ? 2 * i32 * (bands + 1) + 3 * i32 * m + aux : 0);
    // While it is made: prepare()'s workspace beside the order, y ranks and
    // marks copied out of it; then, banded, the plan's arrays beside the y
    // ranks and the columns' numbers and flags of plan_bands().
    const std::size_t sorting = workspace_bytes(s.n) + 2 * i32 * m + (m + 1);
    const std::size_t banding = s.banded ? f.plan + i32 * m + i32 * m + m + i32 * bands : 0;
    f.making = std::max(sorting, banding);
    f.scratch_one = scratch_bytes_of(s, 1);
    f.scratch_all = scratch_bytes_of(s, std::max(threads, 1));
    return f;
}

std::unique_ptr<BatchScratch> Batched::new_scratch(int threads) const {
    threads = std::max(threads, 1);
    const ScratchSizes z = sizes_for(*state_, threads);
    std::unique_ptr<BatchScratch::Arrays> s(new BatchScratch::Arrays);
    s->threads = threads;
    s->ranges = z.ranges;
    s->slots = z.slots;
    s->record.allocate(z.record);
    s->key_totals.allocate(z.key_totals);
    s->trees.allocate(z.trees);
    s->rows.allocate(z.rows);
    s->band_arrays.allocate(z.band_arrays);
    s->base.allocate(z.base);
    s->aux_sums.allocate(z.aux_sums);
    s->small.allocate(z.small);
    s->accum.resize(static_cast<std::size_t>(std::max(z.ranges, z.slots)));
    return std::unique_ptr<BatchScratch>(new BatchScratch(std::move(s)));
}

}  // namespace morvane::sweep
