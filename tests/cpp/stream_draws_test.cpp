// Tests of the runs whose threads draw R's stream themselves
// (sweep/threads/stream_draws.h): for every thread count and both kinds,
// the statistics and the stream's end are those of the same run with the
// calling thread drawing the same stream in order, on a small survey (each
// thread draws whole batches) and on one above 2^16 locations (the threads
// draw a permutation each and combine the bits). Under ThreadSanitizer
// (unit_threads) a race between the drawers and the evaluation fails. The
// system refusing threads and Ctrl-C on the calling thread that then runs
// the rounds are covered too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data.h"
#include "scripted_host.h"
#include "sweep/stream/stream.h"
#include "sweep/threads/runs.h"

namespace {

namespace sweep = morvane::sweep;
namespace stream = morvane::stream;

// The calling thread's draws, in order, from a copy of the stream; a
// system that refuses threads after `allowed` (-1: never), and Ctrl-C at
// question `interrupt_after` (0: never).
class StreamHost final : public ScriptedHost {
  public:
    explicit StreamHost(const stream::Stream &start, int allowed = -1, int interrupt_after = 0)
        : ScriptedHost(interrupt_after, allowed), stream_(start) {}
    double uniform() override { return stream_.next(); }
    const stream::Stream &stream() const { return stream_; }

  private:
    stream::Stream stream_;
};

using data::Survey;
using data::survey;

std::vector<int> seed_of(const stream::Stream &s) {
    std::vector<int> out(static_cast<std::size_t>(s.seed_length()));
    s.to_seed(out.data());
    return out;
}

struct Values {
    std::vector<double> sumsq, maxdev;
    std::vector<int> seed;
};

// A run of `count` permutations, drawn by the calling thread (host) or by
// the threads (stream), on `host`.
template <class Threaded>
Values run_on(StreamHost &host, const stream::Stream &start, int count, bool threads_draw,
              Threaded threaded) {
    Values r{std::vector<double>(count, -1.0), std::vector<double>(count, -1.0), {}};
    stream::Stream s = start;
    EXPECT_EQ(threaded(host, threads_draw ? &s : nullptr, r.sumsq.data(), r.maxdev.data()),
              sweep::Status::kDone);
    r.seed = seed_of(threads_draw ? s : host.stream());
    return r;
}

template <class Threaded>
Values run(const stream::Stream &start, int count, bool threads_draw, Threaded threaded) {
    StreamHost host(start);
    return run_on(host, start, count, threads_draw, threaded);
}

void expect_same(const Values &got, const Values &want, const std::string &what) {
    for (std::size_t t = 0; t < want.sumsq.size(); ++t) {
        EXPECT_EQ(got.sumsq[t], want.sumsq[t]) << what << " t=" << t;
        EXPECT_EQ(got.maxdev[t], want.maxdev[t]) << what << " t=" << t;
    }
    EXPECT_EQ(got.seed, want.seed) << what;
}

std::vector<stream::Stream> starts() {
    std::vector<stream::Stream> out;
    for (stream::Kind kind : {stream::Kind::kMersenneTwister, stream::Kind::kLecuyerCmrg}) {
        std::vector<int> seed(static_cast<std::size_t>(stream::seed_length(kind)));
        stream::seed_from_integer(kind, 29, seed.data());
        stream::Stream s;
        EXPECT_TRUE(stream::from_seed(seed.data(), static_cast<int>(seed.size()), &s));
        s.jump(100);  // part-way through Mersenne-Twister's block
        out.push_back(s);
    }
    return out;
}

TEST(ThreadedRuns, ThreadsDrawingGiveTheBitsAndEndOfSerialDraws) {
    // 70000 locations: above the size at which the threads share batches.
    for (int n : {300, 70000}) {
        const Survey s = survey(data::random_case(n, 5));
        sweep::Serial serial;
        const sweep::Batched plan(s.c.x.data(), s.c.y.data(), n, serial);
        for (const stream::Stream &start : starts()) {
            // Fewer permutations than threads, uneven ranges, none.
            for (int count : {0, 3, 23}) {
                auto sweep_run = [&](int threads) {
                    return
                        [&, threads](sweep::Host &host, stream::Stream *st, double *a, double *b) {
                            return sweep::sweep_on_threads(plan, s.p1.data(), s.p2.data(), count,
                                                           threads, host, a, b, st);
                        };
                };
                const Values want = run(start, count, false, sweep_run(1));
                for (int threads : {1, 2, 3, 15}) {
                    expect_same(run(start, count, true, sweep_run(threads)), want,
                                "sweep n=" + std::to_string(n) + " count=" + std::to_string(count) +
                                    " threads=" + std::to_string(threads));
                }
                if (n > 1000) continue;
                auto pairs_run = [&](sweep::Host &host, stream::Stream *st, double *a, double *b) {
                    return sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(),
                                                   s.p2.data(), count, 3, host, a, b, st);
                };
                expect_same(run(start, count, true, pairs_run), run(start, count, false, pairs_run),
                            "pairs count=" + std::to_string(count));
            }
        }
    }
}

// When the system refuses threads, the threads' own draws go on with those
// that started and give the same bits and end of the stream; the run says
// how many ran. (Every later start is refused, the evaluating thread's
// too: the calling thread then runs the rounds itself.) With 7 threads
// they draw, with 3 the calling thread draws the stream.
TEST(ThreadedRuns, ThreadsDrawingOnThreadsTheSystemRefusesGiveTheSameBits) {
    const int n = 300, count = 29;
    const Survey s = survey(data::random_case(n, 7));
    sweep::Serial serial;
    const sweep::Batched plan(s.c.x.data(), s.c.y.data(), n, serial);
    const stream::Stream start = starts()[0];
    auto sweep_run = [&](int threads) {
        return [&, threads](sweep::Host &host, stream::Stream *st, double *a, double *b) {
            return sweep::sweep_on_threads(plan, s.p1.data(), s.p2.data(), count, threads, host, a,
                                           b, st);
        };
    };
    auto pairs_run = [&](int threads) {
        return [&, threads](sweep::Host &host, stream::Stream *st, double *a, double *b) {
            return sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(),
                                           count, threads, host, a, b, st);
        };
    };
    const Values want_sweep = run(start, count, false, sweep_run(1));
    const Values want_pairs = run(start, count, false, pairs_run(1));
    struct Row {
        int threads, allowed, ran;
    };
    for (const Row row : {Row{7, 0, 1}, Row{7, 3, 3}, Row{3, 1, 1}}) {
        const std::string what = std::to_string(row.threads) + " threads, the system allows " +
                                 std::to_string(row.allowed);
        StreamHost sweep_host(start, row.allowed);
        expect_same(run_on(sweep_host, start, count, true, sweep_run(row.threads)), want_sweep,
                    "sweep, " + what);
        EXPECT_EQ(sweep_host.started, row.ran) << what;
        EXPECT_EQ(sweep_host.asked, row.threads) << what;
        StreamHost pairs_host(start, row.allowed);
        expect_same(run_on(pairs_host, start, count, true, pairs_run(row.threads)), want_pairs,
                    "pairs, " + what);
        EXPECT_EQ(pairs_host.started, row.ran) << what;
        EXPECT_EQ(pairs_host.asked, row.threads) << what;
    }
}

// With the evaluating thread refused, the calling thread that runs the
// threads' rounds still asks about Ctrl-C between them, and stops.
TEST(ThreadedRuns, CtrlCStopsTheThreadsDrawingOnTheCallingThread) {
    const int n = 300, count = 2000;
    const Survey s = survey(data::random_case(n, 8));
    sweep::Serial serial;
    const sweep::Batched plan(s.c.x.data(), s.c.y.data(), n, serial);
    std::vector<double> sumsq(count), maxdev(count);
    for (int threads : {2, 7}) {
        StreamHost sweep_host(starts()[0], 0, 3);
        stream::Stream st = starts()[0];
        EXPECT_EQ(sweep::sweep_on_threads(plan, s.p1.data(), s.p2.data(), count, threads,
                                          sweep_host, sumsq.data(), maxdev.data(), &st),
                  sweep::Status::kInterrupted)
            << threads;
        EXPECT_EQ(sweep_host.questions, 3) << threads;
        StreamHost pairs_host(starts()[0], 0, 3);
        stream::Stream sp = starts()[0];
        EXPECT_EQ(
            sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(), count,
                                    threads, pairs_host, sumsq.data(), maxdev.data(), &sp),
            sweep::Status::kInterrupted)
            << threads;
        EXPECT_EQ(pairs_host.questions, 3) << threads;
    }
}

}  // namespace
