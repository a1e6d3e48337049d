// stream_draws.h: a run's exchanges drawn on the evaluating threads from
// R's uniform stream reproduced natively (stream/stream.h), instead of on
// R's thread through the host: the same deviates, so the same exchanges,
// statistics and end state of the generator for every thread count.
//
// An exchange draws exactly one deviate per location, in index order, so
// permutation k of a run uses deviates [k n, (k + 1) n) of the stream from
// the run's start. The run's permutations are split into contiguous ranges,
// one per drawer; a drawer copies the start, jumps to its range's first
// deviate (in its first draw, on the thread that makes it: the jumps run in
// parallel) and then draws its permutations in order. A round takes the
// next permutations of every drawer. Which thread draws for a drawer may
// change from round to round, but a drawer is drawn from by one part of one
// pool job at a time, and the pool's jobs are separated by its barrier.
#ifndef MORVANE_SWEEP_THREADS_STREAM_DRAWS_H
#define MORVANE_SWEEP_THREADS_STREAM_DRAWS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "../stream/stream.h"
#include "rounds.h"

namespace morvane::sweep {

class StreamDraws {
  public:
    // `count` permutations of n locations from the stream `start`, in
    // `drawers` ranges of whole multiples of `unit` permutations (the last
    // range takes what is left).
    StreamDraws(const stream::Stream &start, int n, int count, int drawers, int unit);

    int drawers() const { return static_cast<int>(drawers_.size()); }
    bool finished() const;

    // Lays out the next round in r: up to `per_drawer` permutations of each
    // drawer, drawer after drawer, as the round's exchanges 0 .. r.count - 1
    // (r.order holds their permutations).
    void plan_round(Round &r, int per_drawer);

    // Drawer d's exchanges of the planned round (none when it has none):
    // the first of them and how many.
    int first_exchange(int d) const { return drawers_[d].slot; }
    int exchanges(int d) const { return drawers_[d].take; }

    // Draws drawer d's exchanges of the planned round into r. When its
    // exchanges are whole batches of their own (the rounds of per_drawer a
    // multiple of lanes, on ranges of such units), straight into their masks;
    // otherwise other drawers share the masks of its batches, so it writes a
    // bit per location into its exchanges' rows of `bits` (bit_words(n)
    // words each, exchange e's from e * bit_words(n)), and combine() forms
    // the masks once every drawer has drawn.
    void draw(int d, Round &r, const double *prop1, const double *prop2, int lanes,
              std::uint64_t *bits);

    // The masks of batch `batch` of the round, at locations [first, last),
    // from the exchanges' bits.
    void combine(Round &r, int lanes, int batch, int first, int last,
                 const std::uint64_t *bits) const;

    static std::size_t bit_words(int n) { return (static_cast<std::size_t>(n) + 63) / 64; }

  private:
    struct Drawer {
        stream::Stream stream;
        int start = 0;           // its range's first permutation
        int next = 0, end = 0;   // its permutations not yet planned
        bool placed = false;     // jumped to its first deviate
        int slot = 0, take = 0;  // in the planned round
    };
    int n_;
    std::vector<Drawer> drawers_;
};

// The permutations each drawer draws per round when the evaluating threads
// share every batch: the fewest that leave at most an eighth of the round's
// lanes empty (a batch with empty lanes costs as much as a full one).
int shared_per_drawer(int drawers, int lanes);

// The calling thread's host with its deviates drawn from a stream natively
// (no R), in order: on few threads the calling thread drawing the next
// round while the threads evaluate beats the threads drawing themselves,
// which adds the draws to their work (the threads draw from
// kThreadsDrawFrom threads on). All else is the host's: Ctrl-C, its clock,
// the threads it starts and what it is told of those the system refused.
class StreamHost final : public Host {
  public:
    StreamHost(Host &host, stream::Stream &stream) : host_(host), stream_(stream) {}
    double uniform() override { return stream_.next(); }
    void uniforms(double *out, int count) override {
        stream_.draw(out, static_cast<std::size_t>(count));
    }
    bool interrupted() override { return host_.interrupted(); }
    std::chrono::milliseconds poll_interval() const override { return host_.poll_interval(); }
    std::chrono::steady_clock::time_point now() const override { return host_.now(); }
    void threads_refused(int started, int asked) override { host_.threads_refused(started, asked); }
    std::thread start(std::function<void()> body) const override {
        return host_.start(std::move(body));
    }

  private:
    Host &host_;
    stream::Stream &stream_;
};

// The threads drawing beat the calling thread drawing while they evaluate
// once T > 1 + E / D (E an evaluation, D a permutation's draws, both on one
// thread: (E + D) / T against max(E / T, D)). Measured at 10^6 random
// locations on the 15-core AMD EPYC: D = 3.6 ms, E from 10 to 34 ms as the
// machine's load varied, so E / D from about 3 to 9. Choosing the threads
// too early costs at most D / T; too late, up to a factor of T D / E, so
// they draw from 4 threads on.
constexpr int kThreadsDrawFrom = 4;

// The rounds of a run whose threads draw: next_round() until every
// permutation is drawn, or Ctrl-C stops the pool, on an evaluating thread
// while the calling thread asks about Ctrl-C (evaluate_while()); then
// `stream` (the run's start) jumps past the run's `deviates`, to where as
// many serial draws leave R's generator. Where the system refuses the
// evaluating thread, the rounds run on the calling thread, which then asks
// about Ctrl-C between them and between the parts it runs.
template <class NextRound>
Status draw_in_rounds(Pool &pool, Host &host, const StreamDraws &draws, stream::Stream &stream,
                      std::uint64_t deviates, NextRound next_round) {
    Poller poller(host);
    const std::thread::id caller = std::this_thread::get_id();
    const bool done = evaluate_while(
        pool, poller,
        [&] {
            while (!draws.finished() && !pool.stopping()) {
                next_round();
                if (std::this_thread::get_id() == caller && !pool.stopping() &&
                    poller.interrupted()) {
                    pool.stop();
                }
            }
        },
        [] { return true; });
    if (!done) return Status::kInterrupted;
    stream.jump(deviates);
    return Status::kDone;
}

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_STREAM_DRAWS_H
