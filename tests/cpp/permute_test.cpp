// Tests of permuteobs_ and the generator bridge, against the scripted host.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "fake_host.h"
#include "morvane.h"

namespace {

class Permute : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
};

const std::vector<double> kProp1 = {0.5, 0.25, 0.125, 0.125, 0.0};
const std::vector<double> kProp2 = {0.0, 0.125, 0.25, 0.375, 0.25};

struct Result {
    std::vector<double> perm1, perm2;
};

Result permute(const std::vector<double> &p1, const std::vector<double> &p2) {
    int n = static_cast<int>(p1.size());
    Result r{std::vector<double>(n, -1.0), std::vector<double>(n, -1.0)};
    permuteobs_(p1.data(), p2.data(), &n, r.perm1.data(), r.perm2.data());
    return r;
}

TEST_F(Permute, StartsOnceDrawsOncePerLocationEndsOnce) {
    fake::script({0.9, 0.1, 0.6, 0.2, 0.7});
    permute(kProp1, kProp2);
    EXPECT_EQ(fake::log, "S" + std::string(kProp1.size(), 'u') + "P");
}

TEST_F(Permute, NoLocationsStillBracketButDrawAndTouchNothing) {
    for (int n : {0, -3, INT_MIN}) {
        fake::reset();
        double out1 = 7.0, out2 = 7.0;
        permuteobs_(nullptr, nullptr, &n, &out1, &out2);
        EXPECT_EQ(fake::log, "SP") << n;
        EXPECT_EQ(out1, 7.0) << n;
        EXPECT_EQ(out2, 7.0) << n;
    }
}

// Which pairs are exchanged, for scripted deviates; the outputs are the
// chosen values divided by S (the first array's total) and by 2 - S.
TEST_F(Permute, ExchangesExactlyWhereTheDeviateExceedsOneHalf) {
    struct Row {
        const char *what;
        std::vector<double> deviates;
    };
    const Row rows[] = {
        {"all keep", {0.1, 0.2, 0.3, 0.4, 0.5}},
        {"one half keeps", {0.5, 0.5, 0.5, 0.5, 0.5}},
        {"all exchange", {0.9, 0.6, 0.51, 0.99, 0.5000000000000001}},
        {"mixed", {0.9, 0.5, 0.6, 0.0, 0.75}},
    };
    for (const Row &row : rows) {
        fake::reset();
        fake::script(row.deviates);
        Result r = permute(kProp1, kProp2);
        std::vector<double> a(kProp1.size()), b(kProp1.size());
        double s = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            bool swap = row.deviates[i] > 0.5;
            a[i] = swap ? kProp2[i] : kProp1[i];
            b[i] = swap ? kProp1[i] : kProp2[i];
            s = s + a[i];
        }
        double t = 2.0 - s;
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(bits(r.perm1[i]), bits(a[i] / s)) << row.what << " i=" << i;
            EXPECT_EQ(bits(r.perm2[i]), bits(b[i] / t)) << row.what << " i=" << i;
        }
    }
}

TEST_F(Permute, InPlaceGivesTheSameResults) {
    const std::vector<double> deviates = {0.9, 0.5, 0.6, 0.0, 0.75};
    fake::script(deviates);
    Result apart = permute(kProp1, kProp2);
    fake::reset();
    fake::script(deviates);
    std::vector<double> p1 = kProp1, p2 = kProp2;
    int n = static_cast<int>(p1.size());
    permuteobs_(p1.data(), p2.data(), &n, p1.data(), p2.data());
    for (std::size_t i = 0; i < p1.size(); ++i) {
        EXPECT_EQ(bits(p1[i]), bits(apart.perm1[i])) << i;
        EXPECT_EQ(bits(p2[i]), bits(apart.perm2[i])) << i;
    }
}

TEST_F(Permute, EqualProportionsComeBackWhateverTheDeviates) {
    const std::vector<double> p = {0.1, 0.2, 0.3, 0.4};
    for (double u : {0.1, 0.9}) {
        fake::reset();
        fake::script({u, 1.0 - u, u, u});
        Result r = permute(p, p);
        for (std::size_t i = 0; i < p.size(); ++i) {
            EXPECT_NEAR(r.perm1[i], p[i], 4e-16) << i;
            EXPECT_NEAR(r.perm2[i], p[i], 4e-16) << i;
        }
    }
}

// S = 0 (the first population gets no weight) gives non-finite first
// proportions; S = 2 leaves T = 0 and 0/0 in the second array.
TEST_F(Permute, DegenerateTotalsFlowThroughIEEE) {
    fake::script({0.1, 0.1});
    Result none = permute({0.0, 0.0}, {1.0, 1.0});
    EXPECT_TRUE(std::isnan(none.perm1[0]));
    fake::reset();
    fake::script({0.9, 0.1});
    Result all = permute({0.0, 1.0}, {1.0, 0.0});
    EXPECT_EQ(all.perm1[0], 0.5);
    EXPECT_TRUE(std::isnan(all.perm2[0]));
    EXPECT_TRUE(std::isnan(all.perm2[1]));
}

// Proportions as morvane_ forms them: the total in index order, then one
// division per location.
std::vector<double> proportions(const std::vector<double> &dens) {
    double total = 0.0;
    for (double d : dens) total = total + d;
    std::vector<double> p(dens.size());
    for (std::size_t i = 0; i < dens.size(); ++i) p[i] = dens[i] / total;
    return p;
}

double index_order_sum(const std::vector<double> &v) {
    double total = 0.0;
    for (double e : v) total = total + e;
    return total;
}

// perm2 is divided by 2 - S while |2 - S| >= 2^-2 and by its own total below
// that. Each fixture's inputs are off their totals of 1 (as rounded
// proportions are), so the two divisors differ in bits and each row shows
// which one was used. The dominant rows are exchanges that put nearly all of
// both populations into perm1, where 2 - S cancels.
TEST_F(Permute, SecondPopulationByItsOwnTotalWhereTwoMinusSCancels) {
    const double e = 0x1p-40;  // an input's deviation from a total of 1
    std::vector<double> dominant1(30, 1.0), dominant2(30, 1.0);
    dominant1[0] = 1e16;
    dominant2[1] = 1e16;
    std::vector<double> keep_first_swap_second(30, 0.2);
    keep_first_swap_second[1] = 0.9;
    for (std::size_t i = 2; i < 30; i += 3) keep_first_swap_second[i] = 0.7;
    struct Row {
        const char *what;
        std::vector<double> prop1, prop2, deviates;
        bool own_total;
    };
    const Row rows[] = {
        // perm1 = {0.875, 0.875}: S = 1.75, 2 - S = 2^-2 exactly.
        {"2 - S at the threshold is kept", {0.875, 0.125}, {0.125 + e, 0.875}, {0.1, 0.9}, false},
        // perm1's second value is 0.875 + 2^-52: 2 - S = 2^-2 - 2^-52.
        {"2 - S just below the threshold",
         {0.875, 0.125},
         {0.125 + e, 0.875 + 0x1p-52},
         {0.1, 0.9},
         true},
        // S = 2.25: 2 - S = -2^-2, kept; only inputs that are not proportions get there.
        {"2 - S at minus the threshold is kept",
         {1.125, 0.125},
         {0.125 + e, 1.125},
         {0.1, 0.9},
         false},
        {"2 - S just above minus the threshold",
         {1.125, 0.125},
         {0.125 + e, 1.125 - 0x1p-51},
         {0.1, 0.9},
         true},
        {"1e16 at different locations", proportions(dominant1), proportions(dominant2),
         keep_first_swap_second, true},
        // S = 2 exactly, 2 - S = 0, while perm2 holds 1e-17 at location 2.
        {"shared location, 2 - S zero", {0.0, 1.0}, proportions({1.0, 1e-17}), {0.9, 0.1}, true},
    };
    for (const Row &row : rows) {
        fake::reset();
        fake::script(row.deviates);
        Result r = permute(row.prop1, row.prop2);
        const std::size_t n = row.prop1.size();
        std::vector<double> a(n), b(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool swap = row.deviates[i] > 0.5;
            a[i] = swap ? row.prop2[i] : row.prop1[i];
            b[i] = swap ? row.prop1[i] : row.prop2[i];
        }
        const double s = index_order_sum(a);
        const double own = index_order_sum(b);
        const double t = row.own_total ? own : 2.0 - s;
        ASSERT_NE(bits(2.0 - s), bits(own))
            << row.what << ": the fixture cannot tell the paths apart";
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_SAME_BITS(r.perm1[i], a[i] / s) << row.what << " i=" << i;
            EXPECT_SAME_BITS(r.perm2[i], b[i] / t) << row.what << " i=" << i;
        }
        if (row.own_total) {
            // Renormalised, each population totals 1 up to the rounding of its
            // sum and divisions.
            const double bound = 2.0 * static_cast<double>(n) * 0x1p-53;
            EXPECT_LE(std::fabs(index_order_sum(r.perm1) - 1.0), bound) << row.what;
            EXPECT_LE(std::fabs(index_order_sum(r.perm2) - 1.0), bound) << row.what;
        }
    }
}

// A perm2 with no mass at all stays undefined, also when S misses 2: seven
// equal counts give proportions 1/7 whose total in index order is 1 - 2^-52,
// so 2 - S is 2^-52, not 0.
TEST_F(Permute, SecondPopulationLeftEmptyIsNaNWhereSMissesTwo) {
    std::vector<double> p1 = proportions(std::vector<double>(7, 1.0));
    std::vector<double> p2(7, 0.0);
    std::vector<double> deviates(7, 0.1);
    p1.insert(p1.end(), {0.0, 0.0});
    p2.insert(p2.end(), {0.5, 0.5});
    deviates.insert(deviates.end(), {0.9, 0.9});
    ASSERT_EQ(bits(index_order_sum(p1)), bits(1.0 - 0x1p-52));
    fake::script(deviates);
    Result r = permute(p1, p2);
    for (std::size_t i = 0; i < p1.size(); ++i) {
        EXPECT_TRUE(std::isfinite(r.perm1[i])) << i;
        EXPECT_TRUE(std::isnan(r.perm2[i])) << i;
    }
}

TEST_F(Permute, BridgeForwardsEachCallToTheHost) {
    fake::script({0.375, -1.5});
    rndstart_();
    double u = unifrnd_();
    double z = normrnd_();
    rndend_();
    EXPECT_EQ(fake::log, "SunP");
    EXPECT_EQ(bits(u), bits(0.375));
    EXPECT_EQ(bits(z), bits(-1.5));
}

}  // namespace
