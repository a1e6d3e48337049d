// pair_runs.cpp: the threaded runs of teststat_'s pair loop (runs.h): each
// evaluation split into blocks of locations whose quadrant sums the threads
// compute (quadrant_sums()), then folded by one thread in index order
// (fold_quadrants()), so every thread count gives teststat_'s bits.
//
// Dispatch: the pair loop's kernels (src/test/quadrant_kernels.cpp) check
// the CPU on every call of quadrant_sums(), as teststat_'s do; nothing is
// kept between calls. (The batched sweep instead chooses its kernel table
// once, in its plan: cpu_runs() and choose_kernels() in batch/plan.cpp.)
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../random/exchange.h"
#include "../../test/quadrant_kernels.h"
#include "rounds.h"
#include "runs.h"
#include "stream_draws.h"

namespace morvane::sweep {

namespace {

// The pair loop splits each evaluation into blocks of this many locations
// i (each compares them with all n): parts short enough that a stop is
// answered quickly at any size, long enough to keep the threads busy.
constexpr int kPairBlock = 256;

// The blocks of an evaluation of n locations.
int blocks_of(int n) { return (n + kPairBlock - 1) / kPairBlock; }

// Exchanges per round: up to a batch of 16, fewer for large surveys, whose
// eight sums per location and exchange would otherwise take much memory;
// one exchange alone has parts enough.
int lanes_of(int n) { return std::max(1, std::min(kMaxLanes, (1 << 20) / std::max(n, 1))); }

// A round's weights (two per location and exchange) and sums (eight).
std::size_t weight_count(int n) { return 2 * static_cast<std::size_t>(n) * lanes_of(n); }
std::size_t sum_count(int n) { return 8 * static_cast<std::size_t>(n) * lanes_of(n); }

// Block `block` of the sums of weights w1, w2 into sums (8 per location).
void block_sums(const double *x, const double *y, const double *w1, const double *w2, int n,
                int block, double *sums) {
    const int first = block * kPairBlock;
    const int last = std::min(n, first + kPairBlock);
    morvane::detail::quadrant_sums(x, y, w1, w2, n, first, last,
                                   sums + 8 * static_cast<std::size_t>(first));
}

}  // namespace

Status pairs_on_threads(const double *x, const double *y, int n, const double *prop1,
                        const double *prop2, int count, int threads, Host &host, double *sumsq,
                        double *maxdev, stream::Stream *stream) {
    return guarded([&] {
        threads = std::max(threads, 1);
        const int lanes = lanes_of(n);
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<double> weights(weight_count(n));
        std::vector<double> sums(sum_count(n));
        const int blocks = blocks_of(n);
        Pool pool(threads, host);
        report_refusal(pool, threads, host);
        auto evaluate = [&](const Round &r) {
            // The weights of each exchange, as the exchange body writes
            // them into perm1 and perm2.
            auto weigh = [&](int e) {
                double *w1 = weights.data() + 2 * size * e;
                double *w2 = w1 + size;
                const std::uint16_t bit = static_cast<std::uint16_t>(1u << e);
                const Divisors d{r.s[e], r.t[e]};
                for (int i = 0; i < n; ++i) {
                    const Pair w = exchanged_weights(prop1[i], prop2[i], (r.mask[i] & bit) != 0, d);
                    w1[i] = w.first;
                    w2[i] = w.second;
                }
            };
            pool.run(r.count, weigh);
            auto block = [&](int part) {
                const int e = part / blocks;
                const double *w1 = weights.data() + 2 * size * e;
                block_sums(x, y, w1, w1 + size, n, part % blocks, sums.data() + 8 * size * e);
            };
            pool.run(r.count * blocks, block);
            if (pool.stopping()) return;
            auto fold = [&](int e) {
                morvane::detail::fold_quadrants(sums.data() + 8 * size * e, n, &sumsq[r.index(e)],
                                                &maxdev[r.index(e)]);
            };
            pool.run(r.count, fold);
        };
        if (stream == nullptr) {
            return evaluate_in_rounds(count, lanes, n, lanes, 1, prop1, prop2, pool, host,
                                      evaluate);
        }
        // One drawer, whose rounds are whole batches: it draws each round
        // on the evaluating thread, straight into the masks.
        StreamDraws draws(*stream, n, count, 1, lanes);
        Round r(n, 1, lanes);
        const std::uint64_t deviates = static_cast<std::uint64_t>(count) * size;
        return draw_in_rounds(pool, host, draws, *stream, deviates, [&] {
            draws.plan_round(r, lanes);
            draws.draw(0, r, prop1, prop2, lanes, nullptr);
            evaluate(r);
        });
    });
}

std::size_t pairs_run_bytes(int n, bool stream) {
    n = std::max(n, 0);
    const int lanes = lanes_of(n);
    // R's thread draws a round while the threads evaluate the other; given
    // a stream, the threads' one drawer draws into one round.
    const bool drawing = stream;
    const std::size_t rounds = drawing ? 1 : 2;
    return sizeof(double) * (weight_count(n) + sum_count(n)) + rounds * Round::bytes(n, 1, lanes) +
           (drawing ? sizeof(stream::Stream) + sizeof(int) * static_cast<std::size_t>(lanes) : 0);
}

std::size_t pairs_statistic_bytes(int n) {
    return sizeof(double) * 8 * static_cast<std::size_t>(std::max(n, 0));
}

Status pairs_statistic_on_threads(const double *x, const double *y, int n, const double *w1,
                                  const double *w2, int threads, Host &host, double *sumsq,
                                  double *maxdev) {
    return guarded([&] {
        threads = std::max(threads, 1);
        std::vector<double> sums(8 * static_cast<std::size_t>(n));
        Pool pool(threads, host);
        report_refusal(pool, threads, host);
        return evaluate_once(pool, host, [&] {
            auto block = [&](int b) { block_sums(x, y, w1, w2, n, b, sums.data()); };
            pool.run(blocks_of(n), block);
            if (!pool.stopping()) morvane::detail::fold_quadrants(sums.data(), n, sumsq, maxdev);
        });
    });
}

}  // namespace morvane::sweep
