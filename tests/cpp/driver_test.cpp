// Tests of morvane_, the whole test, with the scripted host generator.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "morvane.h"
#include "reference.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kShift = from_bits(0x3C9CD2B2A0000000ull);     // (double)1e-16f
const double kStartMin = from_bits(0x45208B2A20000000ull);  // (double)1e25f
const double kStartMax = from_bits(0xC5208B2A20000000ull);  // -(double)1e25f

struct Survey {
    std::vector<double> x, y, dens1, dens2;
};

struct Outcome {
    std::vector<double> x, y, sumsq, maxdev;
};

// Runs morvane_ on copies, with two guard elements past the end of each
// output array that must stay untouched.
Outcome run(const Survey &s, int nperm) {
    Outcome r{s.x, s.y, {}, {}};
    int n = static_cast<int>(s.x.size());
    std::size_t len = (nperm > 0 ? nperm : 0) + 1 + 2;
    r.sumsq.assign(len, -7.0);
    r.maxdev.assign(len, -7.0);
    morvane_(r.x.data(), r.y.data(), s.dens1.data(), s.dens2.data(), &n, &nperm, r.sumsq.data(),
             r.maxdev.data());
    return r;
}

class Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::reset();
        fake::reset_heap();
    }
};

Survey small_survey() {
    return {{10.0, 12.0, 11.0, 15.0, 12.0},
            {-3.0, 4.0, 0.5, 1.0, 4.0},
            {2.0, 0.0, 5.0, 1.0, 3.0},
            {1.0, 4.0, 0.0, 2.0, 2.0}};
}

// The same computation done independently: totals and extents, rescaling,
// the observed pair, then each permutation from the unpermuted proportions.
TEST_F(Driver, MatchesAnIndependentComputation) {
    const Survey s = small_survey();
    const std::vector<double> deviates = {0.9, 0.1, 0.5, 0.7, 0.2,   // perm 1
                                          0.3, 0.8, 0.6, 0.1, 0.95,  // perm 2
                                          0.6, 0.6, 0.6, 0.6, 0.6};  // perm 3
    fake::script(deviates);
    Outcome r = run(s, 3);
    EXPECT_EQ(fake::log, "SuuuuuPSuuuuuPSuuuuuP");

    const std::size_t n = s.x.size();
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        s1 += s.dens1[i];
        s2 += s.dens2[i];
    }
    std::vector<double> p1(n), p2(n), x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        p1[i] = s.dens1[i] / s1;
        p2[i] = s.dens2[i] / s2;
        x[i] = ((s.x[i] - 10.0) + kShift) / 5.0;
        y[i] = ((s.y[i] - -3.0) + kShift) / 7.0;
        EXPECT_SAME_BITS(r.x[i], x[i]) << i;
        EXPECT_SAME_BITS(r.y[i], y[i]) << i;
    }
    EXPECT_EQ(r.x[3], 1.0);  // the largest coordinate maps to 1 exactly
    EXPECT_SAME_BITS(r.x[0], kShift / 5.0);

    double es, em;
    ref::teststat(x, y, p1, p2, es, em);
    EXPECT_SAME_BITS(r.sumsq[0], es);
    EXPECT_SAME_BITS(r.maxdev[0], em);
    for (int k = 1; k <= 3; ++k) {
        std::vector<double> q1(n), q2(n);
        double tot = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            bool swap = deviates[(k - 1) * n + i] > 0.5;
            q1[i] = swap ? p2[i] : p1[i];
            q2[i] = swap ? p1[i] : p2[i];
            tot = tot + q1[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            q1[i] = q1[i] / tot;
            q2[i] = q2[i] / (2.0 - tot);
        }
        ref::teststat(x, y, q1, q2, es, em);
        EXPECT_SAME_BITS(r.sumsq[k], es) << "permutation " << k;
        EXPECT_SAME_BITS(r.maxdev[k], em) << "permutation " << k;
    }
    EXPECT_EQ(r.sumsq[4], -7.0);
    EXPECT_EQ(r.maxdev[4], -7.0);
}

TEST_F(Driver, NoLocationsGiveZerosAndStillBracketEachPermutation) {
    for (int n : {0, -2}) {
        fake::reset();
        int nperm = 3;
        double sumsq[4] = {-7, -7, -7, -7}, maxdev[4] = {-7, -7, -7, -7};
        morvane_(nullptr, nullptr, nullptr, nullptr, &n, &nperm, sumsq, maxdev);
        EXPECT_EQ(fake::log, "SPSPSP") << n;
        for (int k = 0; k <= 3; ++k) {
            EXPECT_SAME_BITS(sumsq[k], 0.0) << n << " k=" << k;
            EXPECT_SAME_BITS(maxdev[k], 0.0) << n << " k=" << k;
        }
    }
}

TEST_F(Driver, NoPermutationsWriteElementZeroOnly) {
    for (int nperm : {0, -1, INT_MIN}) {
        fake::reset();
        Outcome r = run(small_survey(), nperm);
        EXPECT_EQ(fake::log, "") << nperm;
        EXPECT_GE(r.sumsq[0], 0.0) << nperm;
        for (int k = 1; k <= 2; ++k) {
            EXPECT_EQ(r.sumsq[k], -7.0) << nperm;
            EXPECT_EQ(r.maxdev[k], -7.0) << nperm;
        }
    }
}

TEST_F(Driver, IdenticalPopulationsGiveZeroObserved) {
    Survey s = small_survey();
    s.dens2 = s.dens1;
    Outcome same = run(s, 0);
    EXPECT_SAME_BITS(same.sumsq[0], 0.0);
    EXPECT_SAME_BITS(same.maxdev[0], 0.0);
    for (double &d : s.dens2) d *= 3.0;  // proportional: zero up to rounding
    Outcome prop = run(s, 0);
    EXPECT_LT(prop.sumsq[0], 1e-30);
    EXPECT_LT(prop.maxdev[0], 1e-15);
}

TEST_F(Driver, DensitiesAreUnchanged) {
    Survey s = small_survey();
    s.dens1[1] = -0.0;
    const Survey before = s;
    int n = 5, nperm = 2;
    double sumsq[3], maxdev[3];
    morvane_(s.x.data(), s.y.data(), s.dens1.data(), s.dens2.data(), &n, &nperm, sumsq, maxdev);
    for (std::size_t i = 0; i < s.dens1.size(); ++i) {
        EXPECT_SAME_BITS(s.dens1[i], before.dens1[i]) << i;
        EXPECT_SAME_BITS(s.dens2[i], before.dens2[i]) << i;
    }
}

// How the rescaling treats degenerate coordinates, axis by axis.
TEST_F(Driver, RescalingEdgeCases) {
    struct Row {
        const char *what;
        std::vector<double> x;
        std::vector<double> expect_x;  // NaN stands for any NaN
        bool stats_zero;
    };
    const Row rows[] = {
        {"zero range", {2.0, 2.0, 2.0}, {kInf, kInf, kInf}, false},
        {"+Inf coordinate", {0.0, kInf, 3.0}, {0.0, kNaN, 0.0}, false},
        {"-Inf coordinate", {0.0, -kInf, 3.0}, {kNaN, kNaN, kNaN}, true},
    };
    for (const Row &row : rows) {
        Survey s{row.x, {0.0, 1.0, 2.0}, {1.0, 2.0, 3.0}, {3.0, 0.0, 1.0}};
        Outcome r = run(s, 0);
        for (std::size_t i = 0; i < row.x.size(); ++i) {
            if (std::isnan(row.expect_x[i]))
                EXPECT_TRUE(std::isnan(r.x[i])) << row.what << " i=" << i;
            else
                EXPECT_SAME_BITS(r.x[i], row.expect_x[i]) << row.what << " i=" << i;
        }
        if (row.stats_zero) {
            EXPECT_SAME_BITS(r.sumsq[0], 0.0) << row.what;
            EXPECT_SAME_BITS(r.maxdev[0], 0.0) << row.what;
        } else {
            EXPECT_FALSE(std::isnan(r.sumsq[0])) << row.what;
        }
    }
}

// Coordinates beyond (double)1e25f on an axis leave that axis's running
// minimum (or, below its negative, maximum) at its start value, and the
// rescaling is made against it.
TEST_F(Driver, ExtremesStartAtTheWidenedSinglePrecisionBound) {
    struct Axis {
        std::vector<double> v;
        double min, max;  // what the rescaling is made against
    };
    struct Row {
        const char *what;
        Axis x, y;
    };
    const Axis plain{{0.0, 2.0, 1.0}, 0.0, 2.0};
    const Row rows[] = {
        {"all x above", {{3e25, 2e25, 5e25}, kStartMin, 5e25}, plain},
        {"all y below", plain, {{-2e25, -5e25, -3e25}, -5e25, kStartMax}},
        {"x above and y below",
         {{2e25, 4e25, 3e25}, kStartMin, 4e25},
         {{-3e25, -2e25, -4e25}, -4e25, kStartMax}},
    };
    for (const Row &row : rows) {
        const Survey s{row.x.v, row.y.v, {1.0, 2.0, 3.0}, {3.0, 0.0, 1.0}};
        Outcome r = run(s, 0);
        for (std::size_t i = 0; i < s.x.size(); ++i) {
            const double want_x = ((s.x[i] - row.x.min) + kShift) / (row.x.max - row.x.min);
            const double want_y = ((s.y[i] - row.y.min) + kShift) / (row.y.max - row.y.min);
            EXPECT_SAME_BITS(r.x[i], want_x) << row.what << " i=" << i;
            EXPECT_SAME_BITS(r.y[i], want_y) << row.what << " i=" << i;
        }
    }
}

// The one-location survey has a zero range on both axes: both coordinates
// become +Inf and the statistics are those of the single location.
TEST_F(Driver, OneLocation) {
    Outcome r = run({{4.0}, {5.0}, {2.0}, {3.0}}, 0);
    EXPECT_EQ(r.x[0], kInf);
    EXPECT_EQ(r.y[0], kInf);
    EXPECT_SAME_BITS(r.sumsq[0], 0.0);  // both proportions are 1
}

// Whichever of the four work arrays is missing, and whatever nperm, elements
// 0 ... max(nperm, 0) are NaN and nothing else changes.
TEST_F(Driver, MissingWorkArrayGivesNaNAndChangesNothing) {
    const Survey s = small_survey();
    for (int nperm : {INT_MIN, -3, 0, 1, 2, 7})
        for (int failing = 1; failing <= 4; ++failing) {
            fake::reset();
            fake::reset_heap();
            fake::fail_allocations_from(failing);
            Outcome r = run(s, nperm);
            fake::disarm();
            const int last = nperm > 0 ? nperm : 0;
            const std::string at =
                "nperm=" + std::to_string(nperm) + " allocation " + std::to_string(failing);
            EXPECT_EQ(fake::log, "") << at;  // the generator is not touched
            EXPECT_EQ(fake::live_blocks(), 0) << at;
            for (int k = 0; k <= last; ++k) {
                EXPECT_TRUE(std::isnan(r.sumsq[k])) << at << " k=" << k;
                EXPECT_TRUE(std::isnan(r.maxdev[k])) << at << " k=" << k;
            }
            for (std::size_t k = last + 1; k < r.sumsq.size(); ++k) {  // the two guards
                EXPECT_EQ(r.sumsq[k], -7.0) << at << " k=" << k;
                EXPECT_EQ(r.maxdev[k], -7.0) << at << " k=" << k;
            }
            for (std::size_t i = 0; i < s.x.size(); ++i) {
                EXPECT_SAME_BITS(r.x[i], s.x[i]) << at << " i=" << i;
                EXPECT_SAME_BITS(r.y[i], s.y[i]) << at << " i=" << i;
            }
        }
}

// A statistic whose own work arrays are missing marks just that element.
TEST_F(Driver, MissingStatisticWorkArrayMarksItsElement) {
    const Survey s = small_survey();
    fake::reset_heap();
    // The driver's four, the observed statistic's two, then the first
    // permutation's and every later one.
    fake::fail_allocations_from(4 + 2 + 1);
    Outcome r = run(s, 2);
    fake::disarm();
    EXPECT_FALSE(std::isnan(r.sumsq[0]));
    EXPECT_TRUE(std::isnan(r.sumsq[1]));
    EXPECT_TRUE(std::isnan(r.sumsq[2]));
    EXPECT_EQ(fake::live_blocks(), 0);
}

TEST_F(Driver, SameGeneratorStateGivesIdenticalArrays) {
    data::Case c = data::random_case(40, 5);
    const Survey s{c.x, c.y, c.w1, c.w2};
    data::Rng g(77);
    std::vector<double> deviates;
    for (int i = 0; i < 40 * 5; ++i) deviates.push_back(g.uniform());
    fake::script(deviates);
    Outcome a = run(s, 5);
    fake::reset();
    fake::script(deviates);
    Outcome b = run(s, 5);
    for (std::size_t k = 0; k < a.sumsq.size(); ++k) {
        EXPECT_SAME_BITS(a.sumsq[k], b.sumsq[k]) << k;
        EXPECT_SAME_BITS(a.maxdev[k], b.maxdev[k]) << k;
    }
}

// Golden bit patterns of a whole run, to catch a fused multiply-add in the
// rescaling, the renormalisation or the statistic on any compiler or CPU.
TEST_F(Driver, GoldenBitPatterns) {
    data::Case c = data::random_case(30, 99);
    Survey s{c.x, c.y, c.w1, c.w2};
    for (double &v : s.x) v = v * 1000.0 - 300.0;
    data::Rng g(3);
    std::vector<double> deviates;
    for (int i = 0; i < 30 * 2; ++i) deviates.push_back(g.uniform());
    fake::script(deviates);
    Outcome r = run(s, 2);
    const std::uint64_t sumsq[] = {0x3fa7cc9d5c211b43ull, 0x3fa87c7de9d22cc5ull,
                                   0x3fa5fa6db3839a20ull};
    const std::uint64_t maxdev[] = {0x3fb576dae248a3a4ull, 0x3fbaff4fab3b1956ull,
                                    0x3fb64ccb98b3029cull};
    for (int k = 0; k <= 2; ++k) {
        EXPECT_EQ(bits(r.sumsq[k]), sumsq[k])
            << "k=" << k << std::hex << " got 0x" << bits(r.sumsq[k]);
        EXPECT_EQ(bits(r.maxdev[k]), maxdev[k])
            << "k=" << k << std::hex << " got 0x" << bits(r.maxdev[k]);
    }
}

}  // namespace
