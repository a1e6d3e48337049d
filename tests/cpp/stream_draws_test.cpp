// Tests of the runs whose threads draw R's stream themselves
// (sweep/threads/stream_draws.h): for every thread count and both kinds,
// the statistics and the stream's end are those of the same run with the
// calling thread drawing the same stream in order, on a small survey (each
// thread draws whole batches) and on one above 2^16 locations (the threads
// draw a permutation each and combine the bits). Under ThreadSanitizer
// (unit_threads) a race between the drawers and the evaluation fails.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "data.h"
#include "sweep/stream/stream.h"
#include "sweep/threads/runs.h"

namespace {

namespace sweep = morvane::sweep;
namespace stream = morvane::stream;

// The calling thread's draws, in order, from a copy of the stream.
class StreamHost final : public sweep::Host {
  public:
    explicit StreamHost(const stream::Stream &start) : stream_(start) {}
    double uniform() override { return stream_.next(); }
    bool interrupted() override { return false; }
    std::chrono::milliseconds poll_interval() const override {
        return std::chrono::milliseconds(0);
    }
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
// the threads (stream).
template <class Threaded>
Values run(const stream::Stream &start, int count, bool threads_draw, Threaded threaded) {
    Values r{std::vector<double>(count, -1.0), std::vector<double>(count, -1.0), {}};
    StreamHost host(start);
    stream::Stream s = start;
    EXPECT_EQ(threaded(host, threads_draw ? &s : nullptr, r.sumsq.data(), r.maxdev.data()),
              sweep::Status::kDone);
    r.seed = seed_of(threads_draw ? s : host.stream());
    return r;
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

}  // namespace
