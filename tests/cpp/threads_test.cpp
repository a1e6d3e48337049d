// Tests of the threaded runs (sweep/threads/runs.h) and of the pool behind them:
// every thread count gives the bits of one exchange and one evaluation at a
// time, the host is asked for exactly n deviates per permutation, an
// interrupt stops the run, and failures in a part reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "random/exchange.h"
#include "rng.h"
#include "scripted_host.h"
#include "sweep/reference/radix.h"
#include "sweep/sweep.h"
#include "sweep/threads/pool.h"
#include "sweep/threads/runs.h"
#include "test/quadrant_kernels.h"

namespace {

namespace sweep = morvane::sweep;

// A generator of its own for the host, an interrupt after a given number
// of questions (0: never), and a system that refuses threads after
// `allowed` (-1: never).
class TestHost final : public ScriptedHost {
  public:
    explicit TestHost(std::uint64_t seed, int interrupt_after = 0, int allowed = -1)
        : ScriptedHost(interrupt_after, allowed), rng_(seed) {}
    double uniform() override {
        ++draws;
        return rng_.open_uniform();
    }
    long draws = 0;

  private:
    data::Rng rng_;
};

using data::Survey;
using data::survey;

struct Values {
    std::vector<double> sumsq, maxdev;
    explicit Values(int count) : sumsq(count, -1.0), maxdev(count, -1.0) {}
};

const std::uint64_t kSeed = 11;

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

// The same by teststat_'s pair loop, and by evaluate() (the bits the
// batched sweep must give).
Values pairs_one_at_a_time(const Survey &s, int count) {
    const int n = static_cast<int>(s.p1.size());
    return one_at_a_time(s, count, kSeed, [&](auto &w1, auto &w2, double *a, double *b) {
        morvane::detail::average_orientations(s.c.x.data(), s.c.y.data(), w1.data(), w2.data(), n,
                                              a, b);
    });
}

Values sweep_one_at_a_time(const Survey &s, int count) {
    const int n = static_cast<int>(s.p1.size());
    std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
    sweep::Plan plan;
    sweep::prepare(s.c.x.data(), s.c.y.data(), n, workspace.data(), &plan);
    return one_at_a_time(s, count, kSeed, [&](auto &w1, auto &w2, double *a, double *b) {
        sweep::evaluate(&plan, s.c.x.data(), s.c.y.data(), w1.data(), w2.data(), a, b);
    });
}

void expect_same(const Values &got, const Values &want, const std::string &what) {
    ASSERT_EQ(got.sumsq.size(), want.sumsq.size());
    for (std::size_t t = 0; t < want.sumsq.size(); ++t) {
        EXPECT_SAME_BITS(got.sumsq[t], want.sumsq[t]) << what << " t=" << t;
        EXPECT_SAME_BITS(got.maxdev[t], want.maxdev[t]) << what << " t=" << t;
    }
}

std::vector<Survey> surveys() {
    return {survey(data::random_case(1, 1)), survey(data::random_case(37, 2)),
            survey(data::edgy_case(300, 3, false)), survey(data::random_case(1000, 4))};
}

TEST(ThreadedRuns, PairLoopGivesTeststatsBitsForEveryThreadCount) {
    for (const Survey &s : surveys()) {
        const int n = static_cast<int>(s.p1.size());
        const int count = 35;  // more than one round, the last one short
        const Values want = pairs_one_at_a_time(s, count);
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
        const Values want = sweep_one_at_a_time(s, count);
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

// When the system refuses threads, a run goes on with those that started,
// says so, and gives the same bits. (Here every later start is refused
// too, so each round's evaluating thread as well: R's thread then draws
// the next round and evaluates this one itself.)
TEST(ThreadedRuns, ThreadsTheSystemRefusesLeaveTheBitsAsTheyAre) {
    const Survey s = survey(data::random_case(300, 7));
    const int n = 300, count = 29, threads = 7;
    const Values want = pairs_one_at_a_time(s, count);
    const Values want_sweep = sweep_one_at_a_time(s, count);
    sweep::Serial serial;
    const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
    struct Row {
        int allowed, ran;
    };
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{3, 3}}) {
        const std::string what = "the system allows " + std::to_string(row.allowed);
        TestHost pairs_host(kSeed, 0, row.allowed);
        Values got(count);
        ASSERT_EQ(
            sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(), count,
                                    threads, pairs_host, got.sumsq.data(), got.maxdev.data()),
            sweep::Status::kDone)
            << what;
        expect_same(got, want, "pairs, " + what);
        EXPECT_EQ(pairs_host.started, row.ran) << what;
        EXPECT_EQ(pairs_host.asked, threads) << what;
        TestHost sweep_host(kSeed, 0, row.allowed);
        Values got_sweep(count);
        ASSERT_EQ(
            sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), count, threads, sweep_host,
                                    got_sweep.sumsq.data(), got_sweep.maxdev.data()),
            sweep::Status::kDone)
            << what;
        expect_same(got_sweep, want_sweep, "sweep, " + what);
        EXPECT_EQ(sweep_host.started, row.ran) << what;
        EXPECT_EQ(sweep_host.asked, threads) << what;
    }
    // All threads started: nothing to tell.
    TestHost host(kSeed);
    Values got(count);
    ASSERT_EQ(sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), count, threads, host,
                                      got.sumsq.data(), got.maxdev.data()),
              sweep::Status::kDone);
    EXPECT_EQ(host.asked, 0);
}

// A host whose clock advances by 1 ms each time the run looks at it, and
// whose user presses Ctrl-C at 50 ms on that clock; it keeps the poll
// interval of every host. Every look at the clock is a chance to poll, so
// the time on it between the press and the question that hears it is the
// run's latency in looks, whatever the machine's speed.
class PressesAt final : public sweep::Host {
  public:
    explicit PressesAt(std::uint64_t seed) : rng_(seed) {}
    double uniform() override { return rng_.open_uniform(); }
    bool interrupted() override {
        if (now_ >= kPress && heard_at < 0) heard_at = now_;
        return now_ >= kPress;
    }
    std::chrono::steady_clock::time_point now() const override {
        ++now_;
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_));
    }
    static constexpr long kPress = 50;
    long heard_at = -1;  // ms on the clock at the first question after the press

  private:
    data::Rng rng_;
    mutable long now_ = 0;
};

// Ctrl-C is heard within a poll interval (20 ms) of the press on the
// host's clock while R's thread draws, with either algorithm and any
// number of threads.
TEST(ThreadedRuns, CtrlCIsHeardWithinAPollIntervalOfThePress) {
    const Survey s = survey(data::random_case(200, 8));
    const int n = 200, count = 2000;
    std::vector<double> sumsq(count), maxdev(count);
    sweep::Serial serial;
    const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
    const long most = PressesAt::kPress + 20 + 1;
    for (int threads : {1, 3}) {
        PressesAt pairs_host(kSeed);
        EXPECT_EQ(sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(),
                                          count, threads, pairs_host, sumsq.data(), maxdev.data()),
                  sweep::Status::kInterrupted)
            << threads;
        EXPECT_GE(pairs_host.heard_at, PressesAt::kPress) << threads;
        EXPECT_LE(pairs_host.heard_at, most) << threads;
        PressesAt sweep_host(kSeed);
        EXPECT_EQ(sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), count, threads,
                                          sweep_host, sumsq.data(), maxdev.data()),
                  sweep::Status::kInterrupted)
            << threads;
        EXPECT_GE(sweep_host.heard_at, PressesAt::kPress) << threads;
        EXPECT_LE(sweep_host.heard_at, most) << threads;
    }
}

// When the system refuses the thread that would evaluate a round, R's
// thread draws the round and then evaluates it itself: it still asks about
// Ctrl-C, between the parts it runs. A run of one round asks once per
// exchange while it draws (the host answers every question), so a press at
// the question after those is heard only while the round is evaluated.
TEST(ThreadedRuns, CtrlCIsHeardWhileRsThreadEvaluatesTheRoundItself) {
    const Survey s = survey(data::random_case(300, 9));
    const int n = 300, threads = 7;
    sweep::Serial serial;
    const sweep::Batched batched(s.c.x.data(), s.c.y.data(), n, serial);
    // Pairs: one round of 16 exchanges at 300 locations. Sweep: one round
    // of a batch per thread.
    const int pair_count = 16;
    const int sweep_count = sweep::sweep_round_size(batched, threads);
    std::vector<double> sumsq(sweep_count), maxdev(sweep_count);
    // The system allows none of the pool's threads, or some of them; the
    // evaluating thread is refused in both.
    for (int allowed : {0, 3}) {
        const std::string what = "the system allows " + std::to_string(allowed);
        TestHost pairs_host(kSeed, pair_count + 1, allowed);
        EXPECT_EQ(
            sweep::pairs_on_threads(s.c.x.data(), s.c.y.data(), n, s.p1.data(), s.p2.data(),
                                    pair_count, threads, pairs_host, sumsq.data(), maxdev.data()),
            sweep::Status::kInterrupted)
            << what;
        EXPECT_EQ(pairs_host.draws, static_cast<long>(n) * pair_count) << what;
        TestHost sweep_host(kSeed, sweep_count + 1, allowed);
        EXPECT_EQ(sweep::sweep_on_threads(batched, s.p1.data(), s.p2.data(), sweep_count, threads,
                                          sweep_host, sumsq.data(), maxdev.data()),
                  sweep::Status::kInterrupted)
            << what;
        EXPECT_EQ(sweep_host.draws, static_cast<long>(n) * sweep_count) << what;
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

TEST(Pool, RunsOnTheThreadsThatStartedWhenTheSystemRefusesMore) {
    struct Row {
        int asked, allowed, threads;
        bool refused;
    };
    // Refused: those started less one, kept for the run's evaluating thread.
    const Row rows[] = {{5, -1, 5, false}, {5, 4, 5, false}, {5, 3, 3, true},
                        {5, 1, 1, true},   {5, 0, 1, true},  {1, 0, 1, false}};
    for (const Row &r : rows) {
        sweep::Pool pool(r.asked, RefusesAfter(r.allowed));
        EXPECT_EQ(pool.threads(), r.threads) << r.asked << " asked, " << r.allowed << " allowed";
        EXPECT_EQ(pool.refused(), r.refused) << r.asked << " asked, " << r.allowed << " allowed";
        std::vector<std::atomic<int>> calls(100);
        auto part = [&](int p) { calls[p].fetch_add(1); };
        pool.run(100, part);
        for (int p = 0; p < 100; ++p) EXPECT_EQ(calls[p].load(), 1) << r.allowed << " " << p;
    }
}

// Once a part has thrown, the parts not yet started are skipped: only
// those already running when it threw may still end (each part takes
// 100 us, so the run of all would take far longer than the hand-over).
TEST(Pool, SkipsThePartsLeftAfterAFailure) {
    for (int threads : {2, 4}) {
        sweep::Pool pool(threads);
        const int parts = 1000;
        std::atomic<int> ran{0};
        auto failing = [&](int p) {
            if (p == 0) throw std::runtime_error("part 0");
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ran.fetch_add(1);
        };
        EXPECT_THROW(pool.run(parts, failing), std::runtime_error);
        EXPECT_LT(ran.load(), parts / 10) << threads << " threads";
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

// The sort in blocks on threads gives the stable order whatever the number
// of blocks: keys with ties (their indices show the order kept), keys that
// share digits (passes skipped), fewer entries than blocks.
TEST(BlockSort, EveryBlockCountGivesTheStableOrder) {
    struct Entry {
        std::uint64_t key, index;
    };
    // Keys of each kind from a draw: one value for all; a few values that
    // differ in the lowest and in the highest digits only; any 64 bits.
    const std::vector<std::uint64_t (*)(data::Rng &)> kinds = {
        [](data::Rng &) { return std::uint64_t{0x123456789abcdefull}; },
        [](data::Rng &r) {
            return std::uint64_t{r.next() % 5 * std::uint64_t{0x8000000000000001}};
        },
        [](data::Rng &r) { return r.next(); }};
    sweep::Pool pool(3);
    for (int m : {0, 1, 5, 3000}) {
        for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
            data::Rng r(static_cast<std::uint64_t>(m) * 7 + kind);
            std::vector<Entry> entries(static_cast<std::size_t>(m));
            for (int k = 0; k < m; ++k)
                entries[k] = {kinds[kind](r), static_cast<std::uint64_t>(k)};
            std::vector<Entry> want = entries;
            std::stable_sort(want.begin(), want.end(),
                             [](const Entry &a, const Entry &b) { return a.key < b.key; });
            for (int blocks : {1, 2, 3, 7}) {
                std::vector<Entry> got = entries, spare(got.size());
                std::vector<std::uint32_t> counts(sweep::radix_counts(blocks));
                const Entry *sorted = sweep::radix_sort(
                    got.data(), spare.data(), m, [](const Entry &e) { return e.key; }, blocks,
                    counts.data(), pool);
                for (int k = 0; k < m; ++k) {
                    ASSERT_EQ(sorted[k].key, want[k].key) << m << " " << kind << " " << blocks;
                    ASSERT_EQ(sorted[k].index, want[k].index) << m << " " << kind << " " << blocks;
                }
            }
        }
    }
}

// The plan sorted on threads is the plan of one thread: a survey large
// enough for several blocks, with ties, duplicate locations, NaN, infinite
// and signed zero coordinates among distinct ones.
TEST(BlockSort, ThePlanOnThreadsIsThePlanOfOneThread) {
    const int n = 300001;
    data::Case c = data::edgy_case(n, 9, true);
    data::Rng r(10);
    for (int i = 0; i < n; i += 3) {
        c.x[i] = r.uniform();
        c.y[i] = r.uniform();
    }
    std::vector<unsigned char> serial_space(sweep::workspace_bytes(n));
    sweep::Plan want;
    sweep::prepare(c.x.data(), c.y.data(), n, serial_space.data(), &want);
    for (int threads : {2, 3, 4, 8}) {
        sweep::Pool pool(threads);
        std::vector<unsigned char> space(sweep::workspace_bytes(n));
        sweep::Plan got;
        sweep::prepare(c.x.data(), c.y.data(), n, space.data(), &got, pool);
        ASSERT_EQ(got.m, want.m) << threads;
        ASSERT_EQ(got.ranks, want.ranks) << threads;
        EXPECT_TRUE(std::equal(want.order, want.order + want.m, got.order)) << threads;
        EXPECT_TRUE(std::equal(want.yrank, want.yrank + want.m, got.yrank)) << threads;
        EXPECT_TRUE(std::equal(want.mark, want.mark + want.m + 1, got.mark)) << threads;
    }
}

}  // namespace
