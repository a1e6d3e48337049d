// sweep_runs.cpp: the threaded runs of the batched sweep (runs.h): each
// round's exchanges in batches of the plan's lanes, every batch evaluated by
// Batched::evaluate on its own thread (small surveys) or on all of them.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rounds.h"
#include "runs.h"
#include "stream_draws.h"

namespace morvane::sweep {

namespace {

// Surveys up to this size evaluate a whole batch per thread (each thread
// its own scratch: no synchronisation inside a batch, and scratch is small);
// larger ones share each batch between all the threads, so that memory does
// not grow with the thread count.
constexpr int kBatchPerThreadUpTo = 1 << 16;

bool batch_per_thread(int n, int threads) { return threads > 1 && n <= kBatchPerThreadUpTo; }

// Whether a run given R's stream (`stream`) has its threads draw it; on
// fewer the calling thread draws it while they evaluate.
bool threads_draw(bool stream, int threads) { return stream && threads >= kThreadsDrawFrom; }

// How a run of n locations on `threads` threads lays out its work, with
// the threads drawing (`drawing`) or R's thread: its scratches (each for
// `scratch_threads` threads), its rounds of `batches` batches, the
// permutations each drawer draws per round and the words of their bits.
struct Layout {
    bool per_thread;
    int scratches, scratch_threads, rounds, batches, per_drawer;
    std::size_t bits;
};

Layout layout_of(int n, int lanes, int threads, bool drawing) {
    Layout l{};
    l.per_thread = batch_per_thread(n, threads);
    l.scratches = l.per_thread ? threads : 1;
    l.scratch_threads = l.per_thread ? 1 : threads;
    if (!drawing) {
        // Two rounds: one drawn while the threads evaluate the other.
        l.rounds = 2;
        l.batches = l.per_thread ? threads : 1;
        l.per_drawer = 0;
        l.bits = 0;
        return l;
    }
    l.rounds = 1;
    l.per_drawer = l.per_thread ? lanes : shared_per_drawer(threads, lanes);
    l.batches = (threads * l.per_drawer + lanes - 1) / lanes;
    l.bits =
        l.per_thread ? 0 : static_cast<std::size_t>(l.batches) * lanes * StreamDraws::bit_words(n);
    return l;
}

// The locations of one part of combining a round's bits into masks: a
// multiple of 64, so that parts write whole cache lines of their own.
constexpr int kCombineBlock = 1 << 14;

// Batch b of round r evaluated into the outputs of its exchanges'
// permutations, r.index(e).
void evaluate_batch(const Batched &plan, const double *prop1, const double *prop2, const Round &r,
                    int b, BatchScratch &scratch, Parallel &parallel, double *sumsq,
                    double *maxdev) {
    const int lanes = plan.lanes();
    Exchanges ex;
    ex.count = std::min(lanes, r.count - b * lanes);
    ex.mask = r.mask.data() + static_cast<std::size_t>(b) * plan.n();
    ex.s = r.s.data() + b * lanes;
    ex.t = r.t.data() + b * lanes;
    double s[kMaxLanes], m[kMaxLanes];
    plan.evaluate(prop1, prop2, ex, scratch, parallel, s, m);
    for (int e = 0; e < ex.count; ++e) {
        sumsq[r.index(b * lanes + e)] = s[e];
        maxdev[r.index(b * lanes + e)] = m[e];
    }
}

// The run when the threads draw the exchanges from R's stream themselves
// (stream_draws.h): `threads` drawers. A small survey's drawer draws whole
// batches, which the same part then evaluates on its thread; a large
// survey's drawers each draw a permutation or a few per round into bits,
// which the threads combine into masks before they share each batch.
Status sweep_drawing(const Batched &plan, const double *prop1, const double *prop2, int count,
                     int threads, Host &host, stream::Stream &stream, double *sumsq,
                     double *maxdev) {
    const int n = plan.n();
    const int lanes = plan.lanes();
    const Layout l = layout_of(n, lanes, threads, true);
    const bool per_thread = l.per_thread;
    const int per_drawer = l.per_drawer;
    StreamDraws draws(stream, n, count, threads, per_thread ? lanes : 1);
    Round r(n, l.batches, lanes);
    std::vector<std::uint64_t> bits(l.bits);
    std::vector<decltype(plan.new_scratch(1))> scratch;
    for (int b = 0; b < l.scratches; ++b) scratch.push_back(plan.new_scratch(l.scratch_threads));
    Pool pool(threads, host);
    report_refusal(pool, threads, host);
    const int blocks = (n + kCombineBlock - 1) / kCombineBlock;
    const std::uint64_t deviates =
        static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(n);
    return draw_in_rounds(pool, host, draws, stream, deviates, [&] {
        draws.plan_round(r, per_drawer);
        if (per_thread) {
            auto part = [&](int d) {
                if (draws.exchanges(d) == 0) return;
                draws.draw(d, r, prop1, prop2, lanes, nullptr);
                Serial serial;
                evaluate_batch(plan, prop1, prop2, r, draws.first_exchange(d) / lanes, *scratch[d],
                               serial, sumsq, maxdev);
            };
            pool.run(threads, part);
            return;
        }
        auto draw = [&](int d) { draws.draw(d, r, prop1, prop2, lanes, bits.data()); };
        pool.run(threads, draw);
        const int round_batches = (r.count + lanes - 1) / lanes;
        auto combine = [&](int part) {
            const int first = (part % blocks) * kCombineBlock;
            draws.combine(r, lanes, part / blocks, first, std::min(n, first + kCombineBlock),
                          bits.data());
        };
        pool.run(round_batches * blocks, combine);
        for (int b = 0; b < round_batches && !pool.stopping(); ++b)
            evaluate_batch(plan, prop1, prop2, r, b, *scratch[0], pool, sumsq, maxdev);
    });
}

}  // namespace

int sweep_round_size(const Batched &plan, int threads) {
    return plan.lanes() * (batch_per_thread(plan.n(), threads) ? threads : 1);
}

std::size_t sweep_run_bytes(const BatchFootprint &plan, int n, int threads, bool stream) {
    threads = std::max(threads, 1);
    const bool drawing = threads_draw(stream, threads);
    const Layout l = layout_of(n, plan.lanes, threads, drawing);
    const std::size_t scratch = l.scratch_threads == 1 ? plan.scratch_one : plan.scratch_all;
    std::size_t bytes =
        static_cast<std::size_t>(l.scratches) * scratch +
        static_cast<std::size_t>(l.rounds) * Round::bytes(n, l.batches, plan.lanes) +
        sizeof(std::uint64_t) * l.bits;
    // The drawers' states and the round's order of permutations.
    if (drawing) {
        bytes += static_cast<std::size_t>(threads) *
                 (sizeof(stream::Stream) + sizeof(int) * static_cast<std::size_t>(l.per_drawer));
    }
    return bytes;
}

std::size_t sweep_statistic_bytes(const BatchFootprint &plan, int n) {
    return sizeof(std::uint16_t) * static_cast<std::size_t>(std::max(n, 0)) + plan.scratch_all;
}

Status sweep_on_threads(const Batched &plan, const double *prop1, const double *prop2, int count,
                        int threads, Host &host, double *sumsq, double *maxdev,
                        stream::Stream *stream) {
    return guarded([&] {
        const int n = plan.n();
        const int lanes = plan.lanes();
        threads = std::max(threads, 1);
        if (threads_draw(stream != nullptr, threads)) {
            return sweep_drawing(plan, prop1, prop2, count, threads, host, *stream, sumsq, maxdev);
        }
        if (stream != nullptr) {
            // The calling thread draws the stream as it draws R's
            // generator; it ends where the run's draws leave it.
            StreamHost drawing(host, *stream);
            return sweep_on_threads(plan, prop1, prop2, count, threads, drawing, sumsq, maxdev);
        }
        const Layout l = layout_of(n, lanes, threads, false);
        const bool per_thread = l.per_thread;
        const int batches = l.batches;
        std::vector<decltype(plan.new_scratch(1))> scratch;
        for (int b = 0; b < l.scratches; ++b)
            scratch.push_back(plan.new_scratch(l.scratch_threads));
        Pool pool(threads, host);
        report_refusal(pool, threads, host);
        // Batch b of the round: its exchanges as Batched::evaluate takes them.
        auto batch = [&](const Round &r, int b, Parallel &parallel) {
            Exchanges ex;
            ex.count = std::min(lanes, r.count - b * lanes);
            ex.mask = r.mask.data() + static_cast<std::size_t>(b) * n;
            ex.s = r.s.data() + b * lanes;
            ex.t = r.t.data() + b * lanes;
            const int at = r.first + b * lanes;
            plan.evaluate(prop1, prop2, ex, *scratch[b], parallel, sumsq + at, maxdev + at);
        };
        return evaluate_in_rounds(count, batches * lanes, n, lanes, batches, prop1, prop2, pool,
                                  host, [&](const Round &r) {
                                      if (!per_thread) return batch(r, 0, pool);
                                      auto part = [&](int b) {
                                          Serial serial;
                                          batch(r, b, serial);
                                      };
                                      pool.run((r.count + lanes - 1) / lanes, part);
                                  });
    });
}

Status sweep_statistic_on_threads(const Batched &plan, const double *w1, const double *w2,
                                  int threads, Host &host, double *sumsq, double *maxdev) {
    return guarded([&] {
        threads = std::max(threads, 1);
        // The exchange that exchanges nothing, with divisors 1: the
        // weights themselves.
        std::vector<std::uint16_t> mask(static_cast<std::size_t>(plan.n()), 0);
        const double one = 1.0;
        Exchanges ex;
        ex.count = 1;
        ex.mask = mask.data();
        ex.s = &one;
        ex.t = &one;
        auto scratch = plan.new_scratch(threads);
        Pool pool(threads, host);
        report_refusal(pool, threads, host);
        return evaluate_once(pool, host,
                             [&] { plan.evaluate(w1, w2, ex, *scratch, pool, sumsq, maxdev); });
    });
}

}  // namespace morvane::sweep
