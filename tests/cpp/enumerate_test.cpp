// Tests of the exact test's enumeration (sweep/enumerate/enumerate.h): every
// pattern's statistics are the bits of the exchange body and the kernel,
// for every thread count; the counting form's counts are those the values
// give, on surveys built to put patterns at the thresholds (ties, rounding
// noise, empty populations, tiny totals) and with thresholds placed on the
// patterns' own values, where a bound that was too small would miscount;
// ranges run in pieces; Ctrl-C.
#include "sweep/enumerate/enumerate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "random/exchange.h"
#include "scripted_host.h"
#include "test/quadrant_kernels.h"

namespace {

namespace sweep = morvane::sweep;
namespace en = morvane::sweep::enumerate;

// A host that draws nothing the enumeration should ask for, with Ctrl-C
// at question `interrupt_after` (0: never) and a system that refuses
// threads after `allowed` (-1: never).
class TestHost final : public ScriptedHost {
  public:
    explicit TestHost(int interrupt_after = 0, int allowed = -1)
        : ScriptedHost(interrupt_after, allowed) {}
    double uniform() override {
        ++draws;
        return 0.5;
    }
    int draws = 0;
};

// A survey as the library tests it: proportions formed as morvane_ forms
// them (totals in index order, one division per location).
struct Case {
    std::string name;
    std::vector<double> x, y, p1, p2;
    int n() const { return static_cast<int>(x.size()); }
    en::Survey survey() const { return {x.data(), y.data(), p1.data(), p2.data(), n()}; }
};

std::vector<double> proportions(const std::vector<double> &dens) {
    double total = 0.0;
    for (double d : dens) total = total + d;
    std::vector<double> p;
    for (double d : dens) p.push_back(d / total);
    return p;
}

Case make(std::string name, std::vector<double> x, std::vector<double> y,
          const std::vector<double> &dens1, const std::vector<double> &dens2) {
    return {std::move(name), std::move(x), std::move(y), proportions(dens1), proportions(dens2)};
}

Case random_survey(int n, std::uint64_t seed) {
    const data::Case c = data::random_case(n, seed);
    return make("random n=" + std::to_string(n), c.x, c.y, c.w1, c.w2);
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int n : {1, 2, 5, 9, 12}) all.push_back(random_survey(n, 40 + n));
    const data::Case grid = data::edgy_case(10, 7, false);
    all.push_back(make("grid ties", grid.x, grid.y, grid.w1, grid.w2));
    // dens2 is dens1 with the first and last exchanged: half the patterns
    // reproduce the observed statistics up to rounding.
    const data::Case r = data::random_case(9, 8);
    std::vector<double> swapped = r.w1;
    std::swap(swapped.front(), swapped.back());
    all.push_back(make("observed ties", r.x, r.y, r.w1, swapped));
    // Proportional populations: every statistic is rounding noise.
    std::vector<double> twice, thrice;
    for (double w : r.w1) {
        twice.push_back(2.0 * w);
        thrice.push_back(3.0 * w);
    }
    all.push_back(make("proportional, same bits", r.x, r.y, r.w1, twice));
    all.push_back(make("proportional, rounded", r.x, r.y, r.w1, thrice));
    // Every location at one place, and every coordinate +Inf (a zero range).
    const std::vector<double> same(8, 0.5), inf(8, std::numeric_limits<double>::infinity());
    all.push_back(
        make("one place", same, same, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 1, 6, 3, 4, 5, 2, 7}));
    all.push_back(make("zero range", inf, inf, {1, 0, 3, 0, 5, 0, 7, 0}, {0, 1, 6, 3, 4, 5, 2, 7}));
    // A transect: every location at one x, which rescales to +Inf.
    const data::Case line = data::random_case(8, 10);
    all.push_back(make("transect", inf, line.y, line.w1, line.w2));
    // Populations that share no location, and locations holding neither:
    // patterns that leave a population empty (NaN) and patterns that are
    // alike but for empty locations.
    all.push_back(make("disjoint with zeros", r.x, r.y, {1, 0, 2, 0, 0, 3, 0, 0, 1},
                       {0, 1, 0, 2, 0, 0, 1, 0, 0}));
    // Each population concentrated where the other is sparse: totals near 0
    // and 2, where the library divides perm2 by its own total.
    all.push_back(make("concentrated", r.x, r.y, {1e6, 1, 3, 0, 2, 1e-9, 4, 1, 1},
                       {0, 2, 1, 1e6, 1, 3, 1e-12, 2, 1}));
    // A location with a NaN coordinate counts for no one.
    Case nan_place = random_survey(7, 9);
    nan_place.name = "NaN coordinate";
    nan_place.x[3] = std::numeric_limits<double>::quiet_NaN();
    all.push_back(nan_place);
    return all;
}

struct Values {
    std::vector<double> sumsq, maxdev;
};

// The brute force: every pattern through the exchange body, with deviates
// 0.75 where the pattern exchanges and 0.25 where it keeps, then the kernel.
Values brute_force(const Case &c) {
    const int n = c.n();
    const std::uint64_t count = std::uint64_t{1} << n;
    Values v{std::vector<double>(count), std::vector<double>(count)};
    std::vector<double> w1(n), w2(n);
    for (std::uint64_t j = 0; j < count; ++j) {
        int i = 0;
        morvane::exchange_populations(c.p1.data(), c.p2.data(), n, w1.data(), w2.data(),
                                      [&] { return ((j >> i++) & 1u) != 0 ? 0.75 : 0.25; });
        bool empty = false;
        for (int k = 0; k < n; ++k) empty = empty || std::isnan(w1[k]) || std::isnan(w2[k]);
        if (empty) {
            v.sumsq[j] = v.maxdev[j] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        morvane::detail::average_orientations(c.x.data(), c.y.data(), w1.data(), w2.data(), n,
                                              &v.sumsq[j], &v.maxdev[j]);
    }
    return v;
}

// Every pattern's values, in `pieces` calls of a range each.
Values enumerated(const Case &c, int threads, std::uint64_t pieces = 1) {
    const std::uint64_t count = std::uint64_t{1} << c.n();
    Values v{std::vector<double>(count, -1.0), std::vector<double>(count, -1.0)};
    TestHost host;
    const std::uint64_t per = (count + pieces - 1) / pieces;
    for (std::uint64_t first = 0; first < count; first += per) {
        EXPECT_EQ(en::enumerate_values(c.survey(), en::library_exchange(), first,
                                       std::min(per, count - first), threads, host,
                                       v.sumsq.data() + first, v.maxdev.data() + first),
                  sweep::Status::kDone);
    }
    EXPECT_EQ(host.draws, 0);
    return v;
}

// The counts R's rule gives the values.
en::Counts counted(const Values &v, int n, const en::Thresholds &th) {
    en::Counts c;
    for (std::size_t j = 0; j < v.sumsq.size(); ++j) {
        const unsigned flags = en::extreme_flags(v.sumsq[j], v.maxdev[j], n, th);
        for (int b = 0; b < 4; ++b) c.extreme[b / 2][b % 2] += (flags >> b) & 1u;
        if (std::isnan(v.sumsq[j])) c.undefined += 1.0;
    }
    return c;
}

// The counts over every pattern, in `pieces` calls of a range of ranks each.
en::Counts enumerated_counts(const Case &c, const en::Thresholds &th, int threads,
                             std::uint64_t pieces = 1) {
    const std::uint64_t count = std::uint64_t{1} << c.n();
    const std::uint64_t per = (count + pieces - 1) / pieces;
    en::Counts total;
    TestHost host;
    for (std::uint64_t first = 0; first < count; first += per) {
        en::Counts counts;
        EXPECT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, first,
                                       std::min(per, count - first), threads, host, &counts),
                  sweep::Status::kDone);
        for (int b = 0; b < 4; ++b) total.extreme[b / 2][b % 2] += counts.extreme[b / 2][b % 2];
        total.undefined += counts.undefined;
        total.recomputed += counts.recomputed;
    }
    return total;
}

void expect_counts(const en::Counts &got, const en::Counts &want, const std::string &what) {
    for (int s = 0; s < 2; ++s) {
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(got.extreme[s][t], want.extreme[s][t])
                << what << " statistic " << s << " tail " << t;
        }
    }
    EXPECT_EQ(got.undefined, want.undefined) << what;
}

double allowance(int n) { return n * 0x1p-46; }

en::Thresholds observed_thresholds(const Case &c) {
    double sumsq = 0.0, maxdev = 0.0;
    morvane::detail::average_orientations(c.x.data(), c.y.data(), c.p1.data(), c.p2.data(), c.n(),
                                          &sumsq, &maxdev);
    return en::thresholds(sumsq, maxdev, c.n(), allowance(c.n()));
}

TEST(Enumerate, ValuesAreTheBitsOfTheExchangeAndTheKernelOnEveryThreadCount) {
    bool undefined = false;
    for (const Case &c : cases()) {
        const Values want = brute_force(c);
        for (int threads : {1, 2, 3, 7}) {
            // In one call, and (as R runs it) in pieces of unequal ranges.
            const Values got = enumerated(c, threads, threads == 3 ? 5 : 1);
            for (std::size_t j = 0; j < want.sumsq.size(); ++j) {
                EXPECT_SAME_BITS(got.sumsq[j], want.sumsq[j]) << c.name << " pattern " << j;
                EXPECT_SAME_BITS(got.maxdev[j], want.maxdev[j]) << c.name << " pattern " << j;
                undefined = undefined || std::isnan(want.sumsq[j]);
            }
        }
    }
    EXPECT_TRUE(undefined) << "the table has patterns that leave a population empty";
}

TEST(Enumerate, EveryEstimateLiesWithinItsBoundOfTheKernelsValue) {
    for (const Case &c : cases()) {
        const int n = c.n();
        const Values v = brute_force(c);
        std::uint64_t formed = 0, tight = 0;
        for (std::uint64_t j = 0; j < v.sumsq.size(); ++j) {
            en::Estimate e;
            if (!en::estimate(c.survey(), en::library_exchange(), j, &e)) continue;
            ++formed;
            const double rms = std::sqrt(v.sumsq[j] / n);
            EXPECT_LE(std::fabs(rms - e.rms), e.rms_bound) << c.name << " pattern " << j;
            EXPECT_LE(std::fabs(v.maxdev[j] - e.maxdev), e.maxdev_bound)
                << c.name << " pattern " << j;
            // A bound well inside the allowance settles ties with the
            // observed value without the kernel.
            if (e.rms_bound < allowance(n) / 4 && e.maxdev_bound < allowance(n) / 4) ++tight;
        }
        if (c.name.rfind("random", 0) == 0 && n >= 5) {
            EXPECT_EQ(formed, v.sumsq.size()) << c.name;
            EXPECT_GE(tight, v.sumsq.size() * 9 / 10) << c.name;
        }
    }
}

TEST(Enumerate, CountsAreThoseOfTheValuesAtThresholdsOnAndAroundThePatterns) {
    for (const Case &c : cases()) {
        const int n = c.n();
        const Values v = brute_force(c);
        // The observed values with the allowance, and thresholds on the
        // patterns' own values (the exact one and its neighbours, a tenth
        // of the allowance off), where every error the bound leaves out
        // would show as a miscount.
        std::vector<en::Thresholds> table = {observed_thresholds(c)};
        const std::size_t count = v.sumsq.size();
        for (std::size_t j : {std::size_t{0}, count / 3, count - 1}) {
            const double rms = std::sqrt(v.sumsq[j] / n), m = v.maxdev[j];
            if (std::isnan(rms)) continue;
            const double off = allowance(n) / 10;
            table.push_back({rms, rms, m, m});
            table.push_back({std::nextafter(rms, 2.0), std::nextafter(rms, -1.0),
                             std::nextafter(m, 2.0), std::nextafter(m, -1.0)});
            table.push_back({rms - off, rms + off, m + off, m - off});
        }
        for (std::size_t k = 0; k < table.size(); ++k) {
            const en::Counts want = counted(v, n, table[k]);
            for (int threads : {1, 2, 3, 7}) {
                expect_counts(enumerated_counts(c, table[k], threads, threads == 3 ? 5 : 1), want,
                              c.name + " thresholds " + std::to_string(k) + " threads " +
                                  std::to_string(threads));
            }
        }
    }
}

TEST(Enumerate, TheBoundDecidesAlmostEveryPatternOfAnOrdinarySurvey) {
    // Recomputing every pattern would give the right counts too, slowly: the
    // bound must leave the kernel only the patterns near a threshold.
    const Case c = random_survey(16, 3);
    const Values v = enumerated(c, 4);
    const en::Thresholds th = observed_thresholds(c);
    const en::Counts got = enumerated_counts(c, th, 4);
    expect_counts(got, counted(v, c.n(), th), c.name);
    EXPECT_LT(got.recomputed, 16.0);
    // Ties with the observed value are settled by the allowance, which is
    // far wider than the bound.
    const Case ties = cases()[6];
    ASSERT_EQ(ties.name, "observed ties");
    const en::Thresholds tie_th = observed_thresholds(ties);
    const en::Counts tied = enumerated_counts(ties, tie_th, 2);
    expect_counts(tied, counted(enumerated(ties, 2), ties.n(), tie_th), ties.name);
    EXPECT_EQ(tied.recomputed, 0.0);
}

TEST(Enumerate, ProportionsOutsideTheFixedPointGoToTheKernel) {
    // Weights that are not proportions (above 1, negative): no bound holds,
    // every pattern is the kernel's, and the counts still follow.
    Case c = random_survey(6, 5);
    c.name = "not proportions";
    c.p1[2] = 1.5;
    c.p2[4] = -0.25;
    const Values v = brute_force(c);
    const en::Thresholds th = observed_thresholds(c);
    const en::Counts got = enumerated_counts(c, th, 3);
    expect_counts(got, counted(v, c.n(), th), c.name);
    EXPECT_EQ(got.recomputed, 64.0);
}

TEST(Enumerate, CtrlCStopsTheRun) {
    const Case c = random_survey(14, 6);
    const en::Thresholds th = observed_thresholds(c);
    std::vector<double> sumsq(1 << 14), maxdev(1 << 14);
    for (int threads : {1, 3}) {
        TestHost stop(1);
        en::Counts counts;
        EXPECT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, 0, 1 << 14, threads,
                                       stop, &counts),
                  sweep::Status::kInterrupted);
        EXPECT_EQ(en::enumerate_values(c.survey(), en::library_exchange(), 0, 1 << 14, threads,
                                       stop, sumsq.data(), maxdev.data()),
                  sweep::Status::kInterrupted);
        TestHost go;
        EXPECT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, 0, 1 << 14, threads,
                                       go, &counts),
                  sweep::Status::kDone);
        EXPECT_GE(go.questions, 1);
    }
}

// Threads the system refuses: the enumeration runs on those that started
// (or on R's thread alone), tells the host, and gives the same values and
// counts. Refused its evaluating thread too, R's thread runs the parts and
// asks about Ctrl-C between them: a press after the question it asks as
// the parts start is heard.
TEST(Enumerate, ThreadsTheSystemRefusesLeaveTheResultsAsTheyAre) {
    const Case c = random_survey(12, 3);
    const std::uint64_t count = std::uint64_t{1} << 12;
    const Values want = brute_force(c);
    const en::Thresholds th = observed_thresholds(c);
    const en::Counts want_counts = counted(want, c.n(), th);
    const int threads = 7;
    struct Row {
        int allowed, ran;
    };
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{3, 3}}) {
        const std::string what = "the system allows " + std::to_string(row.allowed);
        Values got{std::vector<double>(count, -1.0), std::vector<double>(count, -1.0)};
        TestHost host(0, row.allowed);
        ASSERT_EQ(en::enumerate_values(c.survey(), en::library_exchange(), 0, count, threads, host,
                                       got.sumsq.data(), got.maxdev.data()),
                  sweep::Status::kDone)
            << what;
        for (std::size_t j = 0; j < count; ++j) {
            EXPECT_SAME_BITS(got.sumsq[j], want.sumsq[j]) << what << " pattern " << j;
            EXPECT_SAME_BITS(got.maxdev[j], want.maxdev[j]) << what << " pattern " << j;
        }
        EXPECT_EQ(host.started, row.ran) << what;
        EXPECT_EQ(host.asked, threads) << what;
        TestHost counting(0, row.allowed);
        en::Counts counts;
        ASSERT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, 0, count, threads,
                                       counting, &counts),
                  sweep::Status::kDone)
            << what;
        expect_counts(counts, want_counts, what);
        EXPECT_EQ(counting.started, row.ran) << what;

        TestHost pressed(2, row.allowed);
        EXPECT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, 0, count, threads,
                                       pressed, &counts),
                  sweep::Status::kInterrupted)
            << what;
    }
}

TEST(Enumerate, RangesOutsideThePatternsAreRefused) {
    const Case c = random_survey(4, 1);
    const en::Thresholds th = observed_thresholds(c);
    std::vector<double> sumsq(32), maxdev(32);
    en::Counts counts;
    TestHost host;
    for (auto range : {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 17}, {16, 1}, {15, 2}}) {
        EXPECT_EQ(en::enumerate_values(c.survey(), en::library_exchange(), range.first,
                                       range.second, 1, host, sumsq.data(), maxdev.data()),
                  sweep::Status::kFailed);
        EXPECT_EQ(en::enumerate_counts(c.survey(), en::library_exchange(), th, range.first,
                                       range.second, 1, host, &counts),
                  sweep::Status::kFailed);
    }
}

}  // namespace
