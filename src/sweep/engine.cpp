// engine.cpp: the threaded runs of engine.h.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "../random/exchange.h"
#include "../test/quadrant_kernels.h"
#include "engine.h"
#include "pool.h"

namespace morvane::sweep {

namespace {

using Clock = std::chrono::steady_clock;

// How long the calling thread waits for the threads before it looks again.
constexpr std::chrono::milliseconds kPoll(20);

// Asks the host about Ctrl-C at most once per its poll_interval().
class Poller {
  public:
    explicit Poller(Host &host) : host_(host), next_(Clock::now()) {}
    bool interrupted() {
        const Clock::time_point now = Clock::now();
        if (now < next_) return false;
        next_ = now + host_.poll_interval();
        return host_.interrupted();
    }

  private:
    Host &host_;
    Clock::time_point next_;
};

// The exchanges of one round, `lanes` to a batch: exchange e of the round is
// lane e % lanes of batch e / lanes, whose mask is mask[(e / lanes) * n ...]
// and whose divisors are s[e], t[e].
struct Round {
    int first = 0;  // the run's index of the round's first exchange
    int count = 0;  // exchanges in the round
    std::vector<std::uint16_t> mask;
    std::vector<double> s, t;

    Round(int n, int batches, int lanes)
        : mask(static_cast<std::size_t>(n) * static_cast<std::size_t>(batches)),
          s(static_cast<std::size_t>(batches) * lanes),
          t(static_cast<std::size_t>(batches) * lanes) {}
};

// The deviates of one exchange, `count` in all, taken from the host in
// blocks (one call per block, not one per deviate), never more than the
// exchange uses.
class Deviates {
  public:
    Deviates(Host &host, int count) : host_(host), left_(count) {}
    double next() {
        if (at_ == filled_) {
            filled_ = left_ < kBlock ? left_ : kBlock;
            host_.uniforms(block_, filled_);
            left_ -= filled_;
            at_ = 0;
        }
        return block_[at_++];
    }

  private:
    static constexpr int kBlock = 1024;
    Host &host_;
    int left_;
    int at_ = 0, filled_ = 0;
    double block_[kBlock];
};

// Draws `count` exchanges, the run's first .. first + count - 1, into the
// round, on the calling thread. False, with the round incomplete, when the
// user interrupts.
bool draw_round(Round &r, const double *prop1, const double *prop2, int n, int lanes, int first,
                int count, Host &host, Poller &poller) {
    r.first = first;
    r.count = count;
    const std::size_t batches = static_cast<std::size_t>((count + lanes - 1) / lanes);
    std::fill(r.mask.begin(), r.mask.begin() + static_cast<std::ptrdiff_t>(batches * n), 0);
    for (int e = 0; e < count; ++e) {
        if (poller.interrupted()) return false;
        std::uint16_t *mask = r.mask.data() + static_cast<std::size_t>(e / lanes) * n;
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << (e % lanes));
        Deviates deviates(host, n);
        const Divisors d = draw_exchange(
            prop1, prop2, n, [&deviates] { return deviates.next(); },
            [mask, bit](int i, bool exchanged) {
                // No branch: see draw_exchange.
                const std::uint16_t set = static_cast<std::uint16_t>(-static_cast<int>(exchanged));
                mask[i] = static_cast<std::uint16_t>(mask[i] | (bit & set));
            },
            [mask, bit, prop1, prop2](int i) {
                return (mask[i] & bit) != 0 ? prop1[i] : prop2[i];
            });
        r.s[e] = d.s;
        r.t[e] = d.t;
    }
    return true;
}

// A thread running f, with every signal blocked (see SignalsBlocked).
template <class F>
std::thread start_thread(F f) {
    const SignalsBlocked blocked;
    return std::thread(std::move(f));
}

// Runs work() on an evaluating thread (which runs its parts on the pool)
// while the calling thread runs meanwhile() (false: interrupted), then
// waits, asking about Ctrl-C as it goes. On Ctrl-C the pool is told to stop
// and the evaluating thread is joined before this returns false. An
// exception of work() is rethrown here.
template <class Work, class Meanwhile>
bool evaluate_while(Pool &pool, Poller &poller, Work work, Meanwhile meanwhile) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
    std::thread evaluator = start_thread([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_one();
    });
    bool interrupted = false;
    if (!meanwhile()) {
        interrupted = true;
        pool.stop();
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (done.wait_for(lock, kPoll, [&] { return finished; })) break;
        }
        if (!interrupted && poller.interrupted()) {
            interrupted = true;
            pool.stop();
        }
    }
    evaluator.join();
    if (failure) std::rethrow_exception(failure);
    return !interrupted;
}

// The rounds of a run: while `evaluate` works through one round, the
// calling thread draws the next (evaluate_while()).
template <class Evaluate>
RunStatus run_rounds(int count, int per_round, int n, int lanes, int batches, const double *prop1,
                     const double *prop2, Pool &pool, Host &host, Evaluate evaluate) {
    if (count <= 0) return RunStatus::kDone;
    Poller poller(host);
    Round rounds[2] = {Round(n, batches, lanes), Round(n, batches, lanes)};
    int current = 0;
    if (!draw_round(rounds[0], prop1, prop2, n, lanes, 0, std::min(per_round, count), host,
                    poller)) {
        return RunStatus::kInterrupted;
    }
    for (;;) {
        Round &now = rounds[current];
        Round &after = rounds[1 - current];
        const int next = now.first + now.count;
        const bool went_on = evaluate_while(
            pool, poller, [&] { evaluate(now); },
            [&] {
                return next >= count || draw_round(after, prop1, prop2, n, lanes, next,
                                                   std::min(per_round, count - next), host, poller);
            });
        if (!went_on) return RunStatus::kInterrupted;
        if (next >= count) return RunStatus::kDone;
        current = 1 - current;
    }
}

template <class Work>
RunStatus guarded(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return RunStatus::kNoMemory;
    } catch (...) {
        return RunStatus::kFailed;
    }
}

// Surveys up to this size evaluate a whole batch per thread (each thread
// its own scratch: no synchronisation inside a batch, and scratch is small);
// larger ones share each batch between all the threads, so that memory does
// not grow with the thread count.
constexpr int kBatchPerThreadUpTo = 1 << 16;

// The pair loop splits each evaluation into blocks of this many locations
// i (each compares them with all n): parts short enough that a stop is
// answered quickly at any size, long enough to keep the threads busy.
constexpr int kPairBlock = 256;

}  // namespace

int sweep_round_size(const Batched &plan, int threads) {
    const bool per_thread = threads > 1 && plan.n() <= kBatchPerThreadUpTo;
    return plan.lanes() * (per_thread ? threads : 1);
}

RunStatus run_sweep(const Batched &plan, const double *prop1, const double *prop2, int count,
                    int threads, Host &host, double *sumsq, double *maxdev) {
    return guarded([&] {
        const int n = plan.n();
        const int lanes = plan.lanes();
        threads = std::max(threads, 1);
        const bool per_thread = threads > 1 && n <= kBatchPerThreadUpTo;
        const int batches = per_thread ? threads : 1;
        std::vector<decltype(plan.new_scratch(1))> scratch;
        for (int b = 0; b < batches; ++b)
            scratch.push_back(plan.new_scratch(per_thread ? 1 : threads));
        Pool pool(threads);
        return run_rounds(count, batches * lanes, n, lanes, batches, prop1, prop2, pool, host,
                          [&](const Round &r) {
                              const int used = (r.count + lanes - 1) / lanes;
                              auto batch = [&](int b, Parallel &parallel) {
                                  Exchanges ex;
                                  ex.count = std::min(lanes, r.count - b * lanes);
                                  ex.mask = r.mask.data() + static_cast<std::size_t>(b) * n;
                                  ex.s = r.s.data() + b * lanes;
                                  ex.t = r.t.data() + b * lanes;
                                  const int at = r.first + b * lanes;
                                  plan.evaluate(prop1, prop2, ex, *scratch[b], parallel, sumsq + at,
                                                maxdev + at);
                              };
                              if (per_thread) {
                                  auto part = [&](int b) {
                                      Serial serial;
                                      batch(b, serial);
                                  };
                                  pool.run(used, part);
                              } else {
                                  batch(0, pool);
                              }
                          });
    });
}

RunStatus run_pairs(const double *x, const double *y, int n, const double *prop1,
                    const double *prop2, int count, int threads, Host &host, double *sumsq,
                    double *maxdev) {
    return guarded([&] {
        threads = std::max(threads, 1);
        // Exchanges per round: up to a batch of 16, fewer for large
        // surveys, whose eight sums per location and exchange would
        // otherwise take much memory; one exchange alone has parts enough.
        const int lanes = std::max(1, std::min(kMaxLanes, (1 << 20) / std::max(n, 1)));
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<double> weights(2 * size * lanes);
        std::vector<double> sums(8 * size * lanes);
        const int blocks = (n + kPairBlock - 1) / kPairBlock;
        Pool pool(threads);
        return run_rounds(count, lanes, n, lanes, 1, prop1, prop2, pool, host, [&](const Round &r) {
            // The weights of each exchange, as the exchange body writes
            // them into perm1 and perm2.
            auto weigh = [&](int e) {
                double *w1 = weights.data() + 2 * size * e;
                double *w2 = w1 + size;
                const std::uint16_t bit = static_cast<std::uint16_t>(1u << e);
                for (int i = 0; i < n; ++i) {
                    const bool exchanged = (r.mask[i] & bit) != 0;
                    w1[i] = (exchanged ? prop2[i] : prop1[i]) / r.s[e];
                    w2[i] = (exchanged ? prop1[i] : prop2[i]) / r.t[e];
                }
            };
            pool.run(r.count, weigh);
            auto block = [&](int part) {
                const int e = part / blocks;
                const int first = (part % blocks) * kPairBlock;
                const int last = std::min(n, first + kPairBlock);
                const double *w1 = weights.data() + 2 * size * e;
                morvane::detail::quadrant_sums(x, y, w1, w1 + size, n, first, last,
                                               sums.data() + 8 * (size * e + first));
            };
            pool.run(r.count * blocks, block);
            if (pool.stopping()) return;
            auto fold = [&](int e) {
                morvane::detail::fold_quadrants(sums.data() + 8 * size * e, n, &sumsq[r.first + e],
                                                &maxdev[r.first + e]);
            };
            pool.run(r.count, fold);
        });
    });
}

RunStatus statistic_sweep(const Batched &plan, const double *w1, const double *w2, int threads,
                          Host &host, double *sumsq, double *maxdev) {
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
        Pool pool(threads);
        Poller poller(host);
        const bool done = evaluate_while(
            pool, poller, [&] { plan.evaluate(w1, w2, ex, *scratch, pool, sumsq, maxdev); },
            [] { return true; });
        return done ? RunStatus::kDone : RunStatus::kInterrupted;
    });
}

RunStatus statistic_pairs(const double *x, const double *y, int n, const double *w1,
                          const double *w2, int threads, Host &host, double *sumsq,
                          double *maxdev) {
    return guarded([&] {
        threads = std::max(threads, 1);
        std::vector<double> sums(8 * static_cast<std::size_t>(n));
        const int blocks = (n + kPairBlock - 1) / kPairBlock;
        Pool pool(threads);
        Poller poller(host);
        const bool done = evaluate_while(
            pool, poller,
            [&] {
                auto block = [&](int part) {
                    const int first = part * kPairBlock;
                    const int last = std::min(n, first + kPairBlock);
                    morvane::detail::quadrant_sums(
                        x, y, w1, w2, n, first, last,
                        sums.data() + 8 * static_cast<std::size_t>(first));
                };
                pool.run(blocks, block);
                if (!pool.stopping())
                    morvane::detail::fold_quadrants(sums.data(), n, sumsq, maxdev);
            },
            [] { return true; });
        return done ? RunStatus::kDone : RunStatus::kInterrupted;
    });
}

}  // namespace morvane::sweep
