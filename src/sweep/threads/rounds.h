// rounds.h: what both threaded algorithms share (sweep_runs.cpp,
// pair_runs.cpp): the exchanges of a round, drawn on the calling thread;
// the wait for the evaluating threads, asking about Ctrl-C as it goes; and
// the rounds of a run, each drawn while the threads evaluate the one before.
#ifndef MORVANE_SWEEP_THREADS_ROUNDS_H
#define MORVANE_SWEEP_THREADS_ROUNDS_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../../internal.h"
#include "../../random/exchange.h"
#include "pool.h"
#include "runs.h"

namespace morvane::sweep {

// Asks the host about Ctrl-C at most once per its poll_interval().
// The interval is measured on the host's clock.
class Poller {
  public:
    using Clock = std::chrono::steady_clock;
    explicit Poller(Host &host) : host_(host), next_(host.now()) {}
    Host &host() const { return host_; }
    bool interrupted() {
        const Clock::time_point now = host_.now();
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
// and whose divisors are s[e], t[e]. It is the run's permutation index(e):
// first + e, or order[e] when the threads drew the round (stream_draws.h).
struct Round {
    int first = 0;  // the run's index of the round's first exchange
    int count = 0;  // exchanges in the round
    std::vector<std::uint16_t> mask;
    std::vector<double> s, t;
    std::vector<int> order;  // empty: exchange e is permutation first + e

    int index(int e) const { return order.empty() ? first + e : order[e]; }

    Round(int n, int batches, int lanes)
        : mask(static_cast<std::size_t>(n) * static_cast<std::size_t>(batches)),
          s(static_cast<std::size_t>(batches) * lanes),
          t(static_cast<std::size_t>(batches) * lanes) {}

    // The bytes of such a round's masks and divisors.
    static std::size_t bytes(int n, int batches, int lanes) {
        const std::size_t b = static_cast<std::size_t>(batches);
        return sizeof(std::uint16_t) * static_cast<std::size_t>(n) * b +
               2 * sizeof(double) * b * static_cast<std::size_t>(lanes);
    }
};

// The deviates of one exchange, `count` in all, taken from fill(out, k) in
// blocks (one call per block, not one per deviate), never more than the
// exchange uses.
template <class Fill>
class Deviates {
  public:
    Deviates(Fill fill, int count) : fill_(fill), left_(count) {}
    double next() {
        if (at_ == filled_) {
            filled_ = left_ < kBlock ? left_ : kBlock;
            fill_(block_, filled_);
            left_ -= filled_;
            at_ = 0;
        }
        return block_[at_++];
    }

  private:
    static constexpr int kBlock = 1024;
    Fill fill_;
    int left_;
    int at_ = 0, filled_ = 0;
    double block_[kBlock];
};

// Draws exchange e of the round with the deviates of next(), one per
// location in index order: its bits in the mask of its batch (which the
// caller cleared) and its divisors.
template <class Next>
void draw_exchange_into(Round &r, int e, const double *prop1, const double *prop2, int n, int lanes,
                        Next next) {
    std::uint16_t *mask = r.mask.data() + static_cast<std::size_t>(e / lanes) * n;
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << (e % lanes));
    const Divisors d = draw_exchange(
        prop1, prop2, n, next,
        [mask, bit](int i, bool exchanged) {
            // No branch: see draw_exchange.
            const std::uint16_t set = static_cast<std::uint16_t>(-static_cast<int>(exchanged));
            mask[i] = static_cast<std::uint16_t>(mask[i] | (bit & set));
        },
        [mask, bit, prop1, prop2](int i) {
            return exchanged_pair(prop1[i], prop2[i], (mask[i] & bit) != 0).second;
        });
    r.s[e] = d.s;
    r.t[e] = d.t;
}

// Draws `count` exchanges, the run's first .. first + count - 1, into the
// round, on the calling thread (rounds.cpp). False, with the round
// incomplete, when the user interrupts.
bool draw_round(Round &r, const double *prop1, const double *prop2, int n, int lanes, int first,
                int count, Host &host, Poller &poller);

// A thread running f, started by the host, with every signal blocked (see
// SignalsBlocked).
template <class F>
std::thread start_thread(const Host &host, F f) {
    const SignalsBlocked blocked;
    return host.start(std::move(f));
}

// Tells the host when the system refused some of the `threads` threads a
// run asked its pool for.
inline void report_refusal(const Pool &pool, int threads, Host &host) {
    if (pool.refused()) host.threads_refused(pool.threads(), threads);
}

// While it exists, the thread that runs the pool's parts itself asks the
// poller about Ctrl-C between them (Pool::ask_between_parts()).
class AskBetweenParts final : public BetweenParts {
  public:
    AskBetweenParts(Pool &pool, Poller &poller) : pool_(pool), poller_(poller) {
        pool_.ask_between_parts(this);
    }
    ~AskBetweenParts() override { pool_.ask_between_parts(nullptr); }
    AskBetweenParts(const AskBetweenParts &) = delete;
    AskBetweenParts &operator=(const AskBetweenParts &) = delete;
    bool stop() override { return poller_.interrupted(); }

  private:
    Pool &pool_;
    Poller &poller_;
};

// Runs work() on an evaluating thread (which runs its parts on the pool)
// while the calling thread runs meanwhile() (false: interrupted), then
// waits, asking about Ctrl-C as it goes. On Ctrl-C the pool is told to stop
// and the evaluating thread is joined before this returns false. Where the
// system refuses the evaluating thread, the calling thread runs
// meanwhile() and then work() itself, asking about Ctrl-C between the parts
// it runs (AskBetweenParts). An exception of work() is rethrown here.
template <class Work, class Meanwhile>
bool evaluate_while(Pool &pool, Poller &poller, Work work, Meanwhile meanwhile) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
    std::thread evaluator;
    try {
        evaluator = start_thread(poller.host(), [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            done.notify_one();
        });
    } catch (const std::system_error &) {
        // The system refused the thread: draw, then evaluate here, asking
        // about Ctrl-C between the parts this thread runs.
        if (!meanwhile()) return false;
        AskBetweenParts ask(pool, poller);
        work();
        return !pool.stopping();
    }
    bool interrupted = false;
    if (!meanwhile()) {
        interrupted = true;
        pool.stop();
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (done.wait_for(lock, kPollInterval, [&] { return finished; })) break;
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
Status evaluate_in_rounds(int count, int per_round, int n, int lanes, int batches,
                          const double *prop1, const double *prop2, Pool &pool, Host &host,
                          Evaluate evaluate) {
    if (count <= 0) return Status::kDone;
    Poller poller(host);
    Round rounds[2] = {Round(n, batches, lanes), Round(n, batches, lanes)};
    int current = 0;
    if (!draw_round(rounds[0], prop1, prop2, n, lanes, 0, std::min(per_round, count), host,
                    poller)) {
        return Status::kInterrupted;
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
        if (!went_on) return Status::kInterrupted;
        if (next >= count) return Status::kDone;
        current = 1 - current;
    }
}

// One evaluation of the weights themselves, on the pool, answering Ctrl-C
// while it runs: the single statistic of either algorithm.
template <class Work>
Status evaluate_once(Pool &pool, Host &host, Work work) {
    Poller poller(host);
    const bool done = evaluate_while(pool, poller, work, [] { return true; });
    return done ? Status::kDone : Status::kInterrupted;
}

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_ROUNDS_H
