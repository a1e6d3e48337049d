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

namespace morvane::sweep {

namespace {

// Surveys up to this size evaluate a whole batch per thread (each thread
// its own scratch: no synchronisation inside a batch, and scratch is small);
// larger ones share each batch between all the threads, so that memory does
// not grow with the thread count.
constexpr int kBatchPerThreadUpTo = 1 << 16;

bool batch_per_thread(const Batched &plan, int threads) {
    return threads > 1 && plan.n() <= kBatchPerThreadUpTo;
}

}  // namespace

int sweep_round_size(const Batched &plan, int threads) {
    return plan.lanes() * (batch_per_thread(plan, threads) ? threads : 1);
}

Status sweep_on_threads(const Batched &plan, const double *prop1, const double *prop2, int count,
                        int threads, Host &host, double *sumsq, double *maxdev) {
    return guarded([&] {
        const int n = plan.n();
        const int lanes = plan.lanes();
        threads = std::max(threads, 1);
        const bool per_thread = batch_per_thread(plan, threads);
        const int batches = per_thread ? threads : 1;
        std::vector<decltype(plan.new_scratch(1))> scratch;
        for (int b = 0; b < batches; ++b)
            scratch.push_back(plan.new_scratch(per_thread ? 1 : threads));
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
