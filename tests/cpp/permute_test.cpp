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
