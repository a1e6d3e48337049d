// Tests of the threaded runs (sweep/threads/runs.h) and of the pool behind them:
// every thread count gives the bits of one exchange and one evaluation at a
// time, the host is asked for exactly n deviates per permutation, an
// interrupt stops the run, and failures in a part reach the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "random/exchange.h"
#include "rng.h"
#include "sweep/sweep.h"
#include "sweep/threads/pool.h"
#include "sweep/threads/runs.h"
#include "test/quadrant_kernels.h"

namespace {

namespace sweep = morvane::sweep;

// A generator of its own for the host, and an interrupt after a given
// number of questions (0: never).
class TestHost final : public sweep::Host {
  public:
    explicit TestHost(std::uint64_t seed, int interrupt_after = 0)
        : rng_(seed), interrupt_after_(interrupt_after) {}
    double uniform() override {
        ++draws;
        return rng_.open_uniform();
    }
    bool interrupted() override {
        ++questions;
        return interrupt_after_ > 0 && questions >= interrupt_after_;
    }
    // Asked at every chance, so that the run's course does not depend on
    // the clock.
    std::chrono::milliseconds poll_interval() const override {
        return std::chrono::milliseconds(0);
    }
    long draws = 0;
    int questions = 0;

  private:
    data::Rng rng_;
    int interrupt_after_;
};

using data::Survey;
using data::survey;

struct Values {
    std::vector<double> sumsq, maxdev;
    explicit Values(int count) : sumsq(count, -1.0), maxdev(count, -1.0) {}
};

// One exchange and one evaluation at a time, from the same deviates.
template <class Evaluate>
Values one_at_a_time(const Survey &s, int count, std::uint64_t seed, Evaluate evaluate) {
    TestHost host(seed);
    const int n = static_cast<int>(s.p1.size());
    std::vector<double> perm1(n), perm2(n);
    Values v(count);
    for (int t = 0; t < count; ++t) {
        morvane::exchange_populations(s.p1.data(), s.p2.data(), n, perm1.data(), perm2.data(),
                                      [&host] { return host.uniform(); });
        evaluate(perm1, perm2, &v.sumsq[t], &v.maxdev[t]);
    }
    return v;
}

void expect_same(const Values &got, const Values &want, const std::string &what) {
    ASSERT_EQ(got.sumsq.size(), want.sumsq.size());
    for (std::size_t t = 0; t < want.sumsq.size(); ++t) {
        EXPECT_SAME_BITS(got.sumsq[t], want.sumsq[t]) << what << " t=" << t;
        EXPECT_SAME_BITS(got.maxdev[t], want.maxdev[t]) << what << " t=" << t;
    }
}

const std::uint64_t kSeed = 11;

std::vector<Survey> surveys() {
    return {survey(data::random_case(1, 1)), survey(data::random_case(37, 2)),
            survey(data::edgy_case(300, 3, false)), survey(data::random_case(1000, 4))};
}

TEST(ThreadedRuns, PairLoopGivesTeststatsBitsForEveryThreadCount) {
    for (const Survey &s : surveys()) {
        const int n = static_cast<int>(s.p1.size());
        const int count = 35;  // more than one round, the last one short
        const Values want =
            one_at_a_time(s, count, kSeed, [&](auto &w1, auto &w2, double *a, double *b) {
                morvane::detail::average_orientations(s.c.x.data(), s.c.y.data(), w1.data(),
                                                      w2.data(), n, a, b);
            });
        for (int threads : {1, 2, 3, 7}) {
            TestHost host(kSeed);
            Values got(count);
            ASSERT_EQ(
                sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(),
                                        count, threads, host, got.sumsq.data(), got.maxdev.data()),
                sweep::Status::kDone);
            expect_same(got, want,
                        "n=" + std::to_string(n) + " threads=" + std::to_string(threads));
            EXPECT_EQ(host.draws, static_cast<long>(n) * count);
        }
    }
}

TEST(ThreadedRuns, SweepGivesTheBitsOfOneEvaluationForEveryThreadCount) {
    for (const Survey &s : surveys()) {
        const int n = static_cast<int>(s.p1.size());
        const int count = 53;
        std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
        sweep::Plan plan;
        sweep::prepare(s.c.x.data(), s.c.y.data(), n, workspace.data(), &plan);
        const Values want =
            one_at_a_time(s, count, kSeed, [&](auto &w1, auto &w2, double *a, double *b) {
                sweep::evaluate(&plan, s.c.x.data(), s.c.y.data(), w1.data(), w2.data(), a, b);
            });
        sweep::Serial serial;
        const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
        for (int threads : {1, 2, 3, 7}) {
            TestHost host(kSeed);
            Values got(count);
            ASSERT_EQ(sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), count, threads,
                                              host, got.sumsq.data(), got.maxdev.data()),
                      sweep::Status::kDone);
            expect_same(got, want,
                        "n=" + std::to_string(n) + " threads=" + std::to_string(threads));
            EXPECT_EQ(host.draws, static_cast<long>(n) * count);
        }
    }
}

// The statistics of given weights on threads: the bits of one evaluation,
// and no deviate drawn.
TEST(ThreadedRuns, StatisticsOfGivenWeightsAreTheBitsOfOneEvaluation) {
    for (const Survey &s : surveys()) {
        const int n = static_cast<int>(s.p1.size());
        double want[2], want_sweep[2];
        morvane::detail::average_orientations(s.c.x.data(), s.c.y.data(), s.p1.data(), s.p2.data(),
                                              n, &want[0], &want[1]);
        std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
        sweep::Plan plan;
        sweep::prepare(s.c.x.data(), s.c.y.data(), n, workspace.data(), &plan);
        sweep::evaluate(&plan, s.c.x.data(), s.c.y.data(), s.p1.data(), s.p2.data(), &want_sweep[0],
                        &want_sweep[1]);
        sweep::Serial serial;
        const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
        for (int threads : {1, 3}) {
            TestHost host(kSeed);
            double got[2] = {-1.0, -1.0}, got_sweep[2] = {-1.0, -1.0};
            ASSERT_EQ(
                sweep::pairs_statistic_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(),
                                                  s.p2.data(), threads, host, &got[0], &got[1]),
                sweep::Status::kDone);
            ASSERT_EQ(sweep::sweep_statistic_on_threads(batched, s.p1.data(), s.p2.data(), threads,
                                                        host, &got_sweep[0], &got_sweep[1]),
                      sweep::Status::kDone);
            for (int k = 0; k < 2; ++k) {
                EXPECT_SAME_BITS(got[k], want[k]) << "n=" << n << " threads=" << threads;
                EXPECT_SAME_BITS(got_sweep[k], want_sweep[k]) << "n=" << n;
            }
            EXPECT_EQ(host.draws, 0);
        }
    }
}

TEST(ThreadedRuns, NoPermutationsDrawNothing) {
    const Survey s = survey(data::random_case(20, 5));
    sweep::Serial serial;
    const sweep::Batched batched(s.c.x.data(), s.c.y.data(), 20, serial);
    TestHost host(kSeed);
    EXPECT_EQ(
        sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), 0, 4, host, nullptr, nullptr),
        sweep::Status::kDone);
    EXPECT_EQ(sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), 20, s.p1.data(), s.p2.data(), 0,
                                      4, host, nullptr, nullptr),
              sweep::Status::kDone);
    EXPECT_EQ(host.draws, 0);
}

// An interrupt while drawing, or while waiting for the threads, stops the
// run before its end: it draws fewer deviates than the whole run would.
TEST(ThreadedRuns, AnInterruptStopsTheRun) {
    const Survey s = survey(data::random_case(3000, 6));
    const int n = 3000, count = 400;
    std::vector<double> sumsq(count), maxdev(count);
    sweep::Serial serial;
    const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
    for (int after : {1, 2, 5}) {
        for (int threads : {1, 3}) {
            TestHost pairs_host(kSeed, after);
            EXPECT_EQ(
                sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(),
                                        count, threads, pairs_host, sumsq.data(), maxdev.data()),
                sweep::Status::kInterrupted);
            EXPECT_LT(pairs_host.draws, static_cast<long>(n) * count);
            TestHost sweep_host(kSeed, after);
            EXPECT_EQ(sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), count, threads,
                                              sweep_host, sumsq.data(), maxdev.data()),
                      sweep::Status::kInterrupted);
            EXPECT_LT(sweep_host.draws, static_cast<long>(n) * count);
        }
    }
}

TEST(Pool, RunsEveryPartOnceOnEveryTeamSize) {
    for (int threads : {1, 2, 5}) {
        sweep::Pool pool(threads);
        for (int parts : {0, 1, 3, 100}) {
            std::vector<std::atomic<int>> calls(parts);
            auto part = [&](int p) { calls[p].fetch_add(1); };
            pool.run(parts, part);
            for (int p = 0; p < parts; ++p) EXPECT_EQ(calls[p].load(), 1) << threads << " " << p;
        }
    }
}

TEST(Pool, RethrowsThePartsFailureAndStopsSkippingParts) {
    sweep::Pool pool(4);
    auto failing = [](int p) {
        if (p == 7) throw std::bad_alloc();
    };
    EXPECT_THROW(pool.run(50, failing), std::bad_alloc);
    // The pool still works after a failure.
    std::atomic<int> done{0};
    auto count = [&](int) { done.fetch_add(1); };
    pool.run(10, count);
    EXPECT_EQ(done.load(), 10);
    pool.stop();
    pool.run(10, count);
    EXPECT_EQ(done.load(), 10);
}

}  // namespace
