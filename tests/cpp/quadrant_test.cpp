// Tests of the quadrant statistic: dcumulative_ and teststat_.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "morvane.h"
#include "orientations.h"
#include "reference.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Stat {
    double sumsq, maxdev;
};

Stat dcumulative(const data::Case &c) {
    int n = static_cast<int>(c.x.size());
    Stat p{-1.0, -1.0};
    dcumulative_(c.x.data(), c.y.data(), c.w1.data(), c.w2.data(), &n, &p.sumsq, &p.maxdev);
    return p;
}

Stat teststat(const data::Case &c) {
    int n = static_cast<int>(c.x.size());
    Stat p{-1.0, -1.0};
    teststat_(c.x.data(), c.y.data(), &n, c.w1.data(), c.w2.data(), &p.sumsq, &p.maxdev);
    return p;
}

std::vector<double> negated(std::vector<double> v) {
    for (double &e : v) e = -e;
    return v;
}

// Four locations, the last a duplicate of the second, with dyadic weights so
// that every value below is exact. Worked by hand: for the first orientation,
// (x, y), the cumulative pairs (F1, F2) are (1/2, 1/4), (5/8, 3/4),
// (7/8, 1/2), (5/8, 3/4).
data::Case fixture() {
    return {{0, 1, 2, 1}, {0, 2, 1, 2}, {0.5, 0.125, 0.375, 0}, {0.25, 0.25, 0.25, 0.25}};
}

TEST(Dcumulative, FixtureInEachOrientation) {
    // In the order (x, y), (x, -y), (-x, -y), (-x, y).
    const Stat want[4] = {
        {15.0 / 64, 0.375}, {13.0 / 32, 0.375}, {19.0 / 64, 0.375}, {13.0 / 64, 0.25}};
    data::Case c = fixture();
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, c.x, c.y);
        Stat p = dcumulative(c);
        EXPECT_SAME_BITS(p.sumsq, want[o].sumsq) << "orientation " << o;
        EXPECT_SAME_BITS(p.maxdev, want[o].maxdev) << "orientation " << o;
    }
}

TEST(Teststat, FixtureAveragesTheFourOrientations) {
    Stat p = teststat(fixture());
    EXPECT_SAME_BITS(p.sumsq, 73.0 / 256);
    EXPECT_SAME_BITS(p.maxdev, 11.0 / 32);
}

TEST(Quadrant, NoLocationsGiveZeroAndReadNothing) {
    for (int n : {0, -1, INT_MIN}) {
        double s = 7.0, m = 7.0;
        dcumulative_(nullptr, nullptr, nullptr, nullptr, &n, &s, &m);
        EXPECT_SAME_BITS(s, 0.0) << n;
        EXPECT_SAME_BITS(m, 0.0) << n;
        s = m = 7.0;
        teststat_(nullptr, nullptr, &n, nullptr, nullptr, &s, &m);
        EXPECT_SAME_BITS(s, 0.0) << n;
        EXPECT_SAME_BITS(m, 0.0) << n;
    }
}

TEST(Quadrant, OneLocationGivesItsOwnDifference) {
    struct Row {
        double w1, w2, d;
    };
    const Row rows[] = {{1.0, 0.0, 1.0}, {0.25, 0.75, 0.5}, {0.5, 0.5, 0.0}, {0.0, 0.125, 0.125}};
    for (const Row &r : rows) {
        data::Case c{{3.5}, {-2.0}, {r.w1}, {r.w2}};
        Stat one = dcumulative(c);
        EXPECT_SAME_BITS(one.sumsq, r.d * r.d);
        EXPECT_SAME_BITS(one.maxdev, r.d);
        Stat four = teststat(c);
        EXPECT_SAME_BITS(four.sumsq, r.d * r.d);
        EXPECT_SAME_BITS(four.maxdev, r.d);
    }
}

TEST(Quadrant, EqualWeightsGiveExactlyZero) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        data::Case c = data::edgy_case(37, seed, false);
        c.w2 = c.w1;
        Stat p = teststat(c);
        EXPECT_SAME_BITS(p.sumsq, 0.0) << seed;
        EXPECT_SAME_BITS(p.maxdev, 0.0) << seed;
    }
}

// Two locations at one place count each other whichever way the quadrant
// faces, so opposite weights there cancel; one step apart, they do not.
TEST(Quadrant, DuplicateLocationsCountEachOtherInAllOrientations) {
    const data::Case same{{0.5, 0.5}, {0.25, 0.25}, {1.0, 0.0}, {0.0, 1.0}};
    data::Case c = same;
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, c.x, c.y);
        Stat p = dcumulative(c);
        EXPECT_SAME_BITS(p.sumsq, 0.0) << "orientation " << o;
        EXPECT_SAME_BITS(p.maxdev, 0.0) << "orientation " << o;
    }
    data::Case apart = same;
    apart.x[1] = 0.75;
    EXPECT_GT(teststat(apart).maxdev, 0.0);
}

// A location with a NaN coordinate counts for nobody, itself included: its
// own difference is 0 and the other location sees only itself.
TEST(Quadrant, NaNLocationCountsForNobody) {
    struct Row {
        double x0, y0;
    };
    const Row rows[] = {{kNaN, 0.0}, {0.0, kNaN}, {kNaN, kNaN}};
    for (const Row &r : rows) {
        data::Case c{{r.x0, 0.0}, {r.y0, 0.0}, {0.5, 0.5}, {0.0, 0.25}};
        for (int o = 0; o < 4; ++o) {
            orient::reflect_into(o, c.x, c.y);
            Stat p = dcumulative(c);
            EXPECT_SAME_BITS(p.sumsq, 0.0625) << r.x0 << "," << r.y0 << " o" << o;
            EXPECT_SAME_BITS(p.maxdev, 0.25) << r.x0 << "," << r.y0 << " o" << o;
        }
    }
}

// A NaN weight makes every difference that includes it NaN: the sum of
// squares turns NaN, the maximum passes over it.
TEST(Quadrant, NaNWeightSpoilsSumsqButNotMaxdev) {
    data::Case c{{0.0, 1.0, 2.0}, {0.0, 1.0, 2.0}, {0.5, 0.25, kNaN}, {0.25, 0.25, 0.25}};
    Stat one = dcumulative(c);
    EXPECT_TRUE(std::isnan(one.sumsq));
    EXPECT_SAME_BITS(one.maxdev, 0.25);
    Stat four = teststat(c);
    EXPECT_TRUE(std::isnan(four.sumsq));
    EXPECT_FALSE(std::isnan(four.maxdev));
}

// Negating every x (or y) only exchanges the orientation terms, which changes
// the order of the four additions and nothing else.
TEST(Teststat, ReflectionChangesOnlyTheLastBits) {
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        data::Case c = data::random_case(60, seed);
        Stat p = teststat(c);
        for (int axis = 0; axis < 2; ++axis) {
            data::Case r = c;
            (axis == 0 ? r.x : r.y) = negated(axis == 0 ? r.x : r.y);
            Stat q = teststat(r);
            EXPECT_NEAR(q.sumsq, p.sumsq, 1e-14 * p.sumsq) << seed << " axis " << axis;
            EXPECT_NEAR(q.maxdev, p.maxdev, 1e-14 * p.maxdev) << seed << " axis " << axis;
        }
    }
}

TEST(Teststat, InputsAreUnchangedToTheBit) {
    data::Case c = data::edgy_case(29, 11, true);
    c.x[0] = -0.0;
    c.y[1] = from_bits(0x7FF8000000000123ull);  // a NaN with a payload
    const data::Case before = c;
    teststat(c);
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        EXPECT_SAME_BITS(c.x[i], before.x[i]) << i;
        EXPECT_SAME_BITS(c.y[i], before.y[i]) << i;
        EXPECT_SAME_BITS(c.w1[i], before.w1[i]) << i;
        EXPECT_SAME_BITS(c.w2[i], before.w2[i]) << i;
    }
}

// The library against the plainest loops, bit for bit, over every small n
// and inputs full of ties, NaN, +-Inf, -0.0 and non-finite weights.
TEST(Quadrant, MatchesTheStraightforwardLoopsBitForBit) {
    for (int n = 0; n <= 40; ++n)
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            data::Case c = n % 2 ? data::edgy_case(n, seed * 97 + n, seed > 2)
                                 : data::random_case(n, seed * 31 + n);
            double rs, rm;
            ref::dcumulative(c.x, c.y, c.w1, c.w2, rs, rm);
            Stat one = dcumulative(c);
            EXPECT_SAME_BITS(one.sumsq, rs) << "n=" << n << " seed=" << seed;
            EXPECT_SAME_BITS(one.maxdev, rm) << "n=" << n << " seed=" << seed;
            ref::teststat(c.x, c.y, c.w1, c.w2, rs, rm);
            Stat four = teststat(c);
            EXPECT_SAME_BITS(four.sumsq, rs) << "n=" << n << " seed=" << seed;
            EXPECT_SAME_BITS(four.maxdev, rm) << "n=" << n << " seed=" << seed;
        }
}

// Golden bit patterns: these values come out of arithmetic in which every
// product is rounded before it is added. A compiler that fused d*d + S (or
// 0.25*s + sumsq) into one instruction would change them.
TEST(Quadrant, GoldenBitPatterns) {
    data::Case c = data::random_case(50, 2024);
    Stat one = dcumulative(c);
    Stat four = teststat(c);
    EXPECT_EQ(bits(one.sumsq), 0x3fc5ac3be7c5435dull);
    EXPECT_EQ(bits(one.maxdev), 0x3fc3256932428914ull);
    EXPECT_EQ(bits(four.sumsq), 0x3fdb061ac803681cull);
    EXPECT_EQ(bits(four.maxdev), 0x3fca6ff0174a6520ull);
}

TEST(Teststat, MissingWorkArrayGivesNaNAndReleasesTheOther) {
    data::Case c = fixture();
    for (int failing : {1, 2}) {
        fake::reset_heap();
        fake::fail_allocations_from(failing);
        Stat p = teststat(c);
        fake::disarm();
        EXPECT_TRUE(std::isnan(p.sumsq)) << "allocation " << failing;
        EXPECT_TRUE(std::isnan(p.maxdev)) << "allocation " << failing;
        EXPECT_EQ(fake::live_blocks(), 0) << "allocation " << failing;
    }
    fake::reset_heap();
    teststat(c);
    EXPECT_EQ(fake::allocations(), 2);
    EXPECT_EQ(fake::live_blocks(), 0);
}

}  // namespace
