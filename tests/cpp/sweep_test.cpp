// Tests of the sweep library's core: the sweep against teststat_ (within its
// bound, and bit for bit where the pair loop is exact), its non-finite and
// fallback paths, its invariances, the exchange against permuteobs_, and the
// exact integer arithmetic.
#include "sweep/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "morvane.h"
#include "sweep/reference/wide_sums.h"
#include "test/quadrant_kernels.h"

namespace {

namespace sweep = morvane::sweep;
namespace wide = morvane::sweep::wide;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Stat {
    double sumsq, maxdev;
};

// A plan and its workspace, for as many evaluations as a test wants.
struct Planned {
    std::vector<unsigned char> workspace;
    sweep::Plan plan;
    const data::Case &c;
    explicit Planned(const data::Case &cs)
        : workspace(sweep::workspace_bytes(static_cast<int>(cs.x.size()))), c(cs) {
        sweep::prepare(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), workspace.data(),
                       &plan);
    }
    Stat evaluate(const std::vector<double> &w1, const std::vector<double> &w2) {
        Stat s{-1.0, -1.0};
        sweep::evaluate(&plan, c.x.data(), c.y.data(), w1.data(), w2.data(), &s.sumsq, &s.maxdev);
        return s;
    }
};

Stat by_sweep(const data::Case &c) { return Planned(c).evaluate(c.w1, c.w2); }

Stat by_teststat(const data::Case &c) {
    int n = static_cast<int>(c.x.size());
    Stat s{-1.0, -1.0};
    teststat_(c.x.data(), c.y.data(), &n, c.w1.data(), c.w2.data(), &s.sumsq, &s.maxdev);
    return s;
}

// The larger of the two populations' totals of finite weights at located
// points: the W of the bound.
double weight_scale(const data::Case &c) {
    double t[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        if (std::isnan(c.x[i]) || std::isnan(c.y[i])) continue;
        if (std::isfinite(c.w1[i])) t[0] += c.w1[i];
        if (std::isfinite(c.w2[i])) t[1] += c.w2[i];
    }
    return std::max(t[0], t[1]);
}

// The stated bound on the difference from teststat_: (n + 1) 2^-51 W, on the
// scales of maxdev and of the root mean square difference sqrt(sumsq / n).
double bound(const data::Case &c) {
    return (static_cast<double>(c.x.size()) + 1.0) * 0x1p-51 * weight_scale(c);
}

::testing::AssertionResult Within(const char *, const char *, const char *, double a, double b,
                                  double tol) {
    if (std::isnan(a) && std::isnan(b)) return ::testing::AssertionSuccess();
    if (std::isinf(a) || std::isinf(b) || std::isnan(a) || std::isnan(b)) {
        if (same_bits(a, b)) return ::testing::AssertionSuccess();
    } else if (std::fabs(a - b) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "sweep " << a << " and teststat_ " << b << " differ by "
                                         << std::fabs(a - b) << ", beyond " << tol;
}

// The sweep's statistics s of the survey c against teststat_'s.
void expect_within_bound(const data::Case &c, const Stat &s, const std::string &what) {
    const Stat p = by_teststat(c);
    const double n = static_cast<double>(c.x.size());
    if (n == 0) {
        EXPECT_SAME_BITS(s.sumsq, 0.0) << what;
        EXPECT_SAME_BITS(s.maxdev, 0.0) << what;
        return;
    }
    const double b = bound(c);
    EXPECT_PRED_FORMAT3(Within, s.maxdev, p.maxdev, b) << what;
    EXPECT_PRED_FORMAT3(Within, std::sqrt(s.sumsq / n), std::sqrt(p.sumsq / n), b) << what;
}

void expect_within_bound(const data::Case &c, const std::string &what) {
    expect_within_bound(c, by_sweep(c), what);
}

void expect_same_bits(const data::Case &c, const std::string &what) {
    const Stat s = by_sweep(c), p = by_teststat(c);
    EXPECT_SAME_BITS(s.sumsq, p.sumsq) << what;
    EXPECT_SAME_BITS(s.maxdev, p.maxdev) << what;
}

// n locations on a side x side grid, listed row by row.
data::Case grid(int side, std::uint64_t seed) {
    data::Rng r(seed);
    data::Case c;
    for (int i = 0; i < side * side; ++i) {
        c.x.push_back(i % side);
        c.y.push_back(i / side);
        c.w1.push_back(r.uniform() * 2.0 / (side * side));
        c.w2.push_back(r.uniform() * 2.0 / (side * side));
    }
    return c;
}

// Weights rounded to multiples of 2^-bits: every sum the pair loop forms is
// then exact, and so is every square and average, as long as n stays small.
data::Case dyadic(data::Case c, int bits) {
    for (auto *w : {&c.w1, &c.w2})
        for (double &v : *w)
            if (std::isfinite(v)) v = std::ldexp(std::floor(std::ldexp(v, bits)), -bits);
    return c;
}

// Proportions, as the driver forms them from densities.
data::Case proportions(data::Case c) {
    for (auto *w : {&c.w1, &c.w2}) {
        double t = 0.0;
        for (double v : *w) t += v;
        for (double &v : *w) v = v / t;
    }
    return c;
}

struct Named {
    const char *what;
    data::Case c;
};

// Awkward surveys that every path of the sweep must get right.
std::vector<Named> awkward_cases() {
    const double z = -0.0;
    std::vector<Named> v = {
        {"no locations", {{}, {}, {}, {}}},
        {"one location", {{3}, {4}, {0.25}, {1}}},
        {"two distinct", {{0, 1}, {0, 1}, {0.75, 0.25}, {0.5, 0.5}}},
        {"two crossing", {{0, 1}, {1, 0}, {0.75, 0.25}, {0.5, 0.5}}},
        {"two at one point", {{2, 2}, {5, 5}, {0.75, 0.25}, {0.125, 0.875}}},
        {"three, ties in x", {{1, 1, 2}, {0, 2, 1}, {0.5, 0.25, 0.25}, {0, 0.5, 0.5}}},
        {"three, ties in y", {{0, 2, 1}, {1, 1, 2}, {0.5, 0.25, 0.25}, {0, 0.5, 0.5}}},
        {"hand-worked fixture",
         {{0, 1, 2, 1}, {0, 2, 1, 2}, {0.5, 0.125, 0.375, 0}, {0.25, 0.25, 0.25, 0.25}}},
        {"all at one point",
         {{7, 7, 7, 7}, {1, 1, 1, 1}, {0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}}},
        {"one column", {{1, 1, 1, 1}, {4, 3, 2, 1}, {0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}}},
        {"one row", {{4, 3, 2, 1}, {1, 1, 1, 1}, {0.1, 0.2, 0.3, 0.4}, {0.4, 0.3, 0.2, 0.1}}},
        {"-0.0 ties 0.0", {{0, z, 1, z}, {z, 0, z, 1}, {0.25, 0.25, 0.5, 0}, {0, 0.5, 0.25, 0.25}}},
        {"NaN x, NaN y, both",
         {{kNaN, 1, 2, 3, kNaN},
          {0, kNaN, 1, 2, kNaN},
          {0.2, 0.2, 0.2, 0.2, 0.2},
          {0, 0.4, 0, 0.6, 0}}},
        {"every coordinate NaN", {{kNaN, kNaN}, {kNaN, 1}, {0.5, 0.5}, {1, 0}}},
        {"infinite coordinates",
         {{-kInf, kInf, 0, kInf, 1},
          {kInf, -kInf, 0, kInf, -kInf},
          {0.1, 0.2, 0.3, 0.4, 0},
          {0.3, 0.3, 0.1, 0.1, 0.2}}},
        {"zero weights", {{0, 1, 2, 3}, {3, 1, 2, 0}, {0, 0, 1, 0}, {0, 0.5, 0, 0.5}}},
        {"one population all zero", {{0, 1, 2}, {2, 0, 1}, {0, 0, 0}, {0.25, 0.25, 0.5}}},
        {"both all zero", {{0, 1, 2}, {2, 0, 1}, {0, z, 0}, {z, 0, 0}}},
        {"one location holds all", {{0, 1, 2, 3}, {1, 3, 0, 2}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
        {"tiny and huge coordinates",
         {{1e-300, -1e300, 5e-324, 1e300},
          {1e25, 1e25, -1e-320, 0},
          {0.25, 0.25, 0.25, 0.25},
          {0.5, 0, 0.5, 0}}},
    };
    v.push_back({"grid 7 x 7", grid(7, 1)});
    v.push_back({"grid 16 x 16", grid(16, 2)});
    v.push_back({"random 300", data::random_case(300, 3)});
    v.push_back({"proportions, coarse grid", proportions(data::edgy_case(200, 4, false))});
    v.push_back({"weights far from 1", [] {
                     data::Case c = data::random_case(50, 5);
                     for (double &w : c.w1) w *= 0x1p+40;
                     for (double &w : c.w2) w *= 0x1p-40;
                     return c;
                 }()});
    return v;
}

TEST(Sweep, AwkwardSurveysWithinTheBoundOfTeststat) {
    for (const Named &t : awkward_cases()) expect_within_bound(t.c, t.what);
}

TEST(Sweep, RandomTiedSurveysWithinTheBoundOfTeststat) {
    // Coordinates on a 4 x 4 grid (ties and duplicates everywhere); with
    // edges, NaN and infinite coordinates and NaN, infinite, negative and
    // huge weights too. n = 0 .. 40, every tail and group shape.
    for (bool edges : {false, true})
        for (int n = 0; n <= 40; ++n)
            for (std::uint64_t seed = 1; seed <= 12; ++seed)
                expect_within_bound(data::edgy_case(n, 1000 * n + seed, edges),
                                    "n=" + std::to_string(n) + " seed=" + std::to_string(seed) +
                                        (edges ? " with edges" : ""));
}

// Where the pair loop rounds nothing, neither does the sweep: the same bits.
// A difference in any tie rule or orientation shows here in full.
TEST(Sweep, ExactWhereThePairLoopIsExact) {
    for (const Named &t : awkward_cases()) {
        // Small surveys whose weights total at most 1: 12 fractional bits
        // then keep every sum, square and average of the pair loop exact.
        if (t.c.x.size() > 60 || weight_scale(t.c) > 1.0) continue;
        expect_same_bits(dyadic(t.c, 12), std::string(t.what) + ", dyadic");
    }
    for (int n = 1; n <= 30; ++n)
        for (std::uint64_t seed = 1; seed <= 8; ++seed)
            expect_same_bits(dyadic(data::edgy_case(n, 77 * n + seed, false), 12),
                             "n=" + std::to_string(n) + " seed=" + std::to_string(seed));
}

// NaN and infinite weights: the sweep's statistics are NaN and infinite
// exactly where teststat_'s are; with dyadic finite weights, the same bits.
TEST(Sweep, NonFiniteWeightsAsTeststatCarriesThem) {
    const std::vector<double> x = {0, 1, 2, 1, 3, kNaN}, y = {0, 2, 1, 2, 0, 1};
    const std::vector<double> w = {0.25, 0.125, 0.25, 0.125, 0.25, 0.0};
    const std::vector<double> nan6(6, kNaN);
    struct Row {
        const char *what;
        std::vector<double> w1, w2;
    };
    const Row rows[] = {
        {"population 1 emptied (all NaN)", nan6, w},
        {"population 2 emptied (all NaN)", w, nan6},
        {"one NaN weight", {0.25, kNaN, 0.25, 0.125, 0.25, 0}, w},
        {"one NaN weight at the last x", {0.25, 0.125, 0.25, 0.125, kNaN, 0}, w},
        {"NaN only at the unlocated point", {0.25, 0.125, 0.25, 0.125, 0.25, kNaN}, w},
        {"one infinite weight", {kInf, 0.125, 0.25, 0.125, 0.25, 0}, w},
        {"infinite in both, one location",
         {0.25, kInf, 0.25, 0.125, 0.25, 0},
         {0.25, kInf, 0.25, 0.125, 0.25, 0}},
        {"infinite in both, apart",
         {0.25, kInf, 0.25, 0.125, 0.25, 0},
         {0.25, 0.125, 0.25, 0.125, kInf, 0}},
        {"NaN and infinite", {kInf, 0.125, kNaN, 0.125, 0.25, 0}, w},
    };
    for (const Row &r : rows) expect_same_bits({x, y, r.w1, r.w2}, r.what);
    // One population emptied, on larger surveys with ties: every located
    // difference is NaN, so sumsq is NaN and maxdev 0.
    for (int n : {1, 2, 17, 40}) {
        data::Case c = data::edgy_case(n, n, false);
        c.w1.assign(n, kNaN);
        expect_same_bits(c, "emptied, n=" + std::to_string(n));
    }
}

// Weights the fixed point does not take go to the plain pair loop, whose
// bits are teststat_'s.
TEST(Sweep, FallsBackToTeststatBitsForWeightsOutOfRange) {
    data::Case base = data::edgy_case(25, 9, false);
    struct Row {
        const char *what;
        double w;
    };
    const Row rows[] = {{"a negative weight", -0.01},
                        {"-Inf", -kInf},
                        {"above 2^400", 1e300},
                        {"DBL_MAX", DBL_MAX}};
    for (const Row &r : rows) {
        data::Case c = base;
        c.w1[3] = r.w;
        expect_same_bits(c, r.what);
    }
    // Weights near 1e-150: their squares underflow, so the pair loop takes
    // them. Near 2^-395 the sweep still does, within its bound.
    auto scaled = [&base](double f) {
        data::Case c = base;
        for (double &w : c.w1) w *= f;
        for (double &w : c.w2) w *= f;
        return c;
    };
    expect_same_bits(scaled(1e-150), "every weight below 2^-400");
    expect_within_bound(scaled(0x1p-390), "weights near 2^-395");
}

// The fallback the sweep links, on the caller's coordinates rather than
// teststat_'s copies of them.
TEST(SweepFallback, TeststatBitsOnEveryInput) {
    for (bool edges : {false, true})
        for (int n = 0; n <= 33; ++n)
            for (std::uint64_t seed = 1; seed <= 4; ++seed) {
                const data::Case c = data::edgy_case(n, 31 * n + seed, edges);
                Stat s{-1.0, -1.0};
                morvane::detail::average_orientations(c.x.data(), c.y.data(), c.w1.data(),
                                                      c.w2.data(), n, &s.sumsq, &s.maxdev);
                const Stat p = by_teststat(c);
                EXPECT_SAME_BITS(s.sumsq, p.sumsq) << n << " " << seed << " " << edges;
                EXPECT_SAME_BITS(s.maxdev, p.maxdev) << n << " " << seed << " " << edges;
            }
}

// Against the statistics computed in long double (64 or more significant
// bits), the sweep is off by its quantisation (n W 2^-62) and its final
// rounding (2^-53 relative): far inside the bound against teststat_.
TEST(Sweep, CloseToTheExactStatistic) {
    if (LDBL_MANT_DIG < 64) GTEST_SKIP() << "long double has no more bits than double here";
    for (int n : {10, 100, 400}) {
        const data::Case c = proportions(data::edgy_case(n, 5 * n, false));
        long double s = 0, m = 0;
        for (int o = 0; o < 4; ++o) {
            long double so = 0, mo = 0;
            for (int i = 0; i < n; ++i) {
                long double f1 = 0, f2 = 0;
                for (int j = 0; j < n; ++j) {
                    const bool gx = o < 2 ? c.x[i] >= c.x[j] : c.x[j] >= c.x[i];
                    const bool gy = (o == 0 || o == 3) ? c.y[i] >= c.y[j] : c.y[j] >= c.y[i];
                    if (gx && gy) {
                        f1 += c.w1[j];
                        f2 += c.w2[j];
                    }
                }
                const long double d = std::fabs(f1 - f2);
                so += d * d;
                mo = std::max(mo, d);
            }
            s += so / 4;
            m += mo / 4;
        }
        const Stat sw = by_sweep(c);
        // n 2^-62 for the quantisation and the long double sums' own error
        // (below n 2^-63); 2^-51 relative for the roundings to double here
        // and in the sweep.
        const double tol = n * 0x1p-62 + n * 0x1p-63;
        const double rms = std::sqrt(sw.sumsq / n);
        EXPECT_LE(std::fabs(sw.maxdev - static_cast<double>(m)), tol + 0x1p-51 * sw.maxdev) << n;
        EXPECT_LE(std::fabs(rms - static_cast<double>(std::sqrt(s / n))), tol + 0x1p-51 * rms) << n;
    }
}

__extension__ typedef __int128 Int128;

// The statistics of weights that are whole multiples of 2^-kFine, from exact
// differences: integers in units of 2^-kFine, summed in 128 bits. The sum of
// the four maxima is exact too; it and the squares are then taken to long
// double, which rounds each by at most 2^-64 relative, far below the
// tolerances they are held to.
constexpr int kFine = 72;
struct ExactStat {
    long double maxdev, rms;
};

ExactStat exact_statistics(const data::Case &c) {
    const int n = static_cast<int>(c.x.size());
    std::vector<Int128> v1(n), v2(n);
    for (int i = 0; i < n; ++i) {
        const double a = std::ldexp(c.w1[i], kFine), b = std::ldexp(c.w2[i], kFine);
        // Whole numbers below 2^100, so exact as integers.
        EXPECT_TRUE(a == std::floor(a) && b == std::floor(b) && a < 0x1p100 && b < 0x1p100) << i;
        v1[i] = static_cast<Int128>(a);
        v2[i] = static_cast<Int128>(b);
    }
    Int128 maxima = 0;
    long double squares = 0.0L;
    for (int o = 0; o < 4; ++o) {
        Int128 largest = 0;
        for (int i = 0; i < n; ++i) {
            Int128 d = 0;
            for (int j = 0; j < n; ++j) {
                const bool gx = o < 2 ? c.x[i] >= c.x[j] : c.x[j] >= c.x[i];
                const bool gy = (o == 0 || o == 3) ? c.y[i] >= c.y[j] : c.y[j] >= c.y[i];
                if (gx && gy) d += v1[j] - v2[j];
            }
            if (d < 0) d = -d;
            if (d > largest) largest = d;
            const long double f = std::ldexp(static_cast<long double>(d), -kFine);
            squares += f * f;
        }
        maxima += largest;
    }
    return {std::ldexp(static_cast<long double>(maxima), -kFine - 2), std::sqrt(squares / 4 / n)};
}

// The error bound of sweep.h against exact values, on weights of population
// 1 that fall between units of the fixed point and weights of population 2
// that are whole units. Each cumulative proportion is then off by at most
// n U / 2, and so is each difference (population 2's are exact); the
// maximum and the average of four keep that, and the final rounding adds
// half a unit in the last place (2^-52 relative for sqrt(sumsq / n), after
// the roundings of sumsq, of the division and of the root). teststat_ keeps
// within B = (n + 1) 2^-51 W of the same values. The unit U is the finest
// power of two at which the larger total, with room for rounding up (a unit
// of the reference scale for each location), stays at or below 2^63 units;
// each row says what that gives.
TEST(SweepQuantisation, WithinTheBoundOfTheExactStatistics) {
    data::Rng r(12);
    // Weights (2m + 15/16) 2^-63: a unit of 2^-63 rounds each 1/16 unit up;
    // truncation, or a unit of 2^-62, would lose 15/16 of 2^-63 on each.
    auto between_units = [&r] {
        const double m = static_cast<double>(0x40000000 + r.below(0x40000000));
        return std::ldexp(2.0 * m + 15.0 / 16.0, -63);
    };
    // Tied at P = (0, 0), a cluster of small weights of population 1 and,
    // at one of its locations, their total T cut to whole units of 2^-45 for
    // population 2; at Q = (1, 1), 1/2 of each. Every difference is then 0 or
    // that of the cluster, below 2^-45: the statistics are small enough for
    // their last place to show the quantisation of the cluster, and the
    // largest differences hold all of it.
    data::Case tied{{}, {}, {}, {}};
    double cluster = 0.0;  // exact: 40 multiples of 2^-67 below 2^-30
    for (int i = 0; i < 40; ++i) {
        tied.x.push_back(0);
        tied.y.push_back(0);
        tied.w1.push_back(between_units());
        tied.w2.push_back(0.0);
        cluster += tied.w1.back();
    }
    tied.w2[7] = std::ldexp(std::floor(std::ldexp(cluster, 45)), -45);
    tied.x.push_back(1);
    tied.y.push_back(1);
    tied.w1.push_back(0.5);
    tied.w2.push_back(0.5);
    // A total of 1 - 2^-62, just below a power of two: 1 - 2^-18 and eight
    // weights of (2^41 - 1/8) 2^-62, which round up to 2^41 units of 2^-62;
    // the total in fixed point is then exactly 2^62. A scale that let the
    // truncated total (2^62 - 8 units of 2^-62) fill 64 bits, with no room
    // for rounding up, would take a unit of 2^-64, at which the total is 2^64
    // and wraps to 0.
    data::Case headroom{{}, {}, {}, {}};
    for (int i = 0; i < 9; ++i) {
        headroom.x.push_back(i);
        headroom.y.push_back(i);
        headroom.w1.push_back(i == 0 ? 1.0 - 0x1p-18 : std::ldexp(0x1p41 - 0.125, -62));
        headroom.w2.push_back(i == 4 ? 0.25 : 0.0);
    }
    struct Row {
        const char *what;
        data::Case c;
        int unit;  // U = 2^-unit
    };
    const Row rows[] = {{"between units, tied at one point", tied, 63},
                        {"a total just below 1 whose weights round up", headroom, 62}};
    for (const Row &t : rows) {
        const data::Case &c = t.c;
        const int n = static_cast<int>(c.x.size());
        const ExactStat e = exact_statistics(c);
        const Stat s = by_sweep(c), p = by_teststat(c);
        const double rms = std::sqrt(s.sumsq / n);
        const long double half_units = n * std::ldexp(0.5L, -t.unit);
        EXPECT_LE(std::fabs(s.maxdev - e.maxdev), half_units + 0x1p-54 * s.maxdev) << t.what;
        EXPECT_LE(std::fabs(rms - e.rms), half_units + 0x1p-52 * rms) << t.what;
        const double b = bound(c);
        EXPECT_LE(std::fabs(p.maxdev - e.maxdev), b) << t.what;
        EXPECT_LE(std::fabs(std::sqrt(p.sumsq / n) - e.rms), b) << t.what;
    }
}

// The scale leaves room for a rounding up at every location, not one: by
// construction, a survey whose truncated total is 2^62 - 1 units of 2^-62,
// one below a power of two. Nine locations on a diagonal; both populations
// weigh 1 - 2^-18 at the first and (b + f) 2^-62 at the other eight, with
// the b adding up to 2^44 - 1, so that each truncated total is
// 2^62 - 1 units. Room for nine roundings keeps the unit at 2^-62, where
// population 1's fractions of 1/4 round down to population 2's whole units
// (f = 1/4 against 0): every difference, and both statistics, are 0. Room
// for one would take a unit of 2^-63, where 1/2 rounds up and every
// difference of the eight is a unit.
TEST(Sweep, TheScaleLeavesRoomForARoundingAtEveryLocation) {
    data::Case c{{}, {}, {}, {}};
    for (int i = 0; i < 9; ++i) {
        c.x.push_back(i);
        c.y.push_back(i);
        const double b = i == 8 ? 0x1p41 - 1.0 : 0x1p41;
        c.w1.push_back(i == 0 ? 1.0 - 0x1p-18 : std::ldexp(b + 0.25, -62));
        c.w2.push_back(i == 0 ? 1.0 - 0x1p-18 : std::ldexp(b, -62));
    }
    const Stat s = by_sweep(c);
    EXPECT_SAME_BITS(s.sumsq, 0.0);
    EXPECT_SAME_BITS(s.maxdev, 0.0);
}

// Exact sums make the result a function of the set of locations: the order
// they are listed in, mirroring either axis and exchanging the axes (each
// only permutes the four orientations) leave every bit in place.
TEST(Sweep, SameBitsForAnyOrderMirrorOrExchangeOfAxes) {
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        const data::Case c = proportions(data::edgy_case(60, seed, false));
        const Stat want = by_sweep(c);
        data::Rng r(seed);
        data::Case shuffled = c;
        for (int i = 59; i > 0; --i) {
            const int j = r.below(i + 1);
            std::swap(shuffled.x[i], shuffled.x[j]);
            std::swap(shuffled.y[i], shuffled.y[j]);
            std::swap(shuffled.w1[i], shuffled.w1[j]);
            std::swap(shuffled.w2[i], shuffled.w2[j]);
        }
        data::Case mirrored = c, exchanged = c;
        for (double &v : mirrored.x) v = -v;
        std::swap(exchanged.x, exchanged.y);
        for (const Named &t : {Named{"shuffled", shuffled}, Named{"x mirrored", mirrored},
                               Named{"axes exchanged", exchanged}}) {
            const Stat got = by_sweep(t.c);
            EXPECT_SAME_BITS(got.sumsq, want.sumsq) << t.what << " seed=" << seed;
            EXPECT_SAME_BITS(got.maxdev, want.maxdev) << t.what << " seed=" << seed;
        }
    }
}

// One plan serves many evaluations: each gives what a fresh plan gives, even
// after an evaluation that used the scratch differently.
TEST(Sweep, PlanServesManyEvaluations) {
    const data::Case c = data::edgy_case(45, 11, false);
    Planned planned(c);
    std::vector<double> nan_weights(45, kNaN), inf_weights = c.w2;
    inf_weights[7] = kInf;
    const std::vector<std::vector<double>> weights = {c.w1,        c.w2, nan_weights,
                                                      inf_weights, c.w2, c.w1};
    for (std::size_t k = 0; k + 1 < weights.size(); ++k) {
        data::Case fresh = c;
        fresh.w1 = weights[k];
        fresh.w2 = weights[k + 1];
        const Stat got = planned.evaluate(weights[k], weights[k + 1]);
        const Stat want = by_sweep(fresh);
        EXPECT_SAME_BITS(got.sumsq, want.sumsq) << k;
        EXPECT_SAME_BITS(got.maxdev, want.maxdev) << k;
    }
}

// The map's differences: the root mean square over the orientations of
// F1 - F2, checked with dyadic weights, where the squares and their sum are
// exact, against the plain loop.
TEST(Sweep, DifferencesPerLocation) {
    data::Case c = dyadic(data::edgy_case(30, 3, false), 12);
    c.x[4] = kNaN;
    Planned planned(c);
    std::vector<double> got(30, -1.0);
    ASSERT_TRUE(sweep::differences(&planned.plan, c.w1.data(), c.w2.data(), got.data()));
    for (int i = 0; i < 30; ++i) {
        double squares = 0.0;
        for (int o = 0; o < 4; ++o) {
            double f1 = 0.0, f2 = 0.0;
            for (int j = 0; j < 30; ++j) {
                const bool gx = o < 2 ? c.x[i] >= c.x[j] : c.x[j] >= c.x[i];
                const bool gy = (o == 0 || o == 3) ? c.y[i] >= c.y[j] : c.y[j] >= c.y[i];
                if (gx && gy) {
                    f1 += c.w1[j];
                    f2 += c.w2[j];
                }
            }
            const double d = f1 - f2;
            const double square = d * d;
            squares += square;
        }
        EXPECT_SAME_BITS(got[i], std::sqrt(squares / 4)) << i;
    }
    std::vector<double> bad = c.w1;
    bad[2] = kNaN;
    EXPECT_FALSE(sweep::differences(&planned.plan, bad.data(), c.w2.data(), got.data()));
    bad[2] = -0.25;
    EXPECT_FALSE(sweep::differences(&planned.plan, bad.data(), c.w2.data(), got.data()));
}

class SweepPermute : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }
};

// The same deviates give permuteobs_'s outputs bit for bit, and the same
// calls of R's generator in the same order.
TEST_F(SweepPermute, DrawsAsPermuteobs) {
    const std::vector<double> p1 = {0.5, 0.25, 0.125, 0.125, 0.0, 0.0};
    const std::vector<double> p2 = {0.0, 0.125, 0.25, 0.375, 0.25, 0.0};
    const std::vector<std::vector<double>> scripts = {{0.1, 0.2, 0.3, 0.4, 0.5, 0.0},
                                                      {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
                                                      {0.9, 0.6, 0.51, 0.99, 0.5000000000000001, 1},
                                                      {0.9, 0.5, 0.6, 0.0, 0.75, 0.2},
                                                      {0.2, 0.7, 0.7, 0.7, 0.9, 0.9}};
    for (int n : {0, 1, 6}) {
        for (const auto &script : scripts) {
            std::vector<double> a1(6, -1), a2(6, -1), b1(6, -1), b2(6, -1);
            fake::reset();
            fake::script(script);
            permuteobs_(p1.data(), p2.data(), &n, a1.data(), a2.data());
            const std::string want_log = fake::log;
            fake::reset();
            fake::script(script);
            sweep::permute(p1.data(), p2.data(), n, b1.data(), b2.data());
            EXPECT_EQ(fake::log, want_log);
            EXPECT_EQ(fake::log, "S" + std::string(n, 'u') + "P");
            for (int i = 0; i < 6; ++i) {
                EXPECT_SAME_BITS(b1[i], a1[i]) << n << " " << i;
                EXPECT_SAME_BITS(b2[i], a2[i]) << n << " " << i;
            }
        }
    }
}

// The work of sweep_permutations (init.cpp) on plain arrays: a run of k
// permutations makes the calls of R's generator that k calls of permuteobs_
// make, in the same brackets, and gives teststat_'s statistics of each
// permutation within the bound; its last permutation is permuteobs_'s bits.
TEST_F(SweepPermute, RunOfPermutationsAsPermuteobsThenTeststat) {
    data::Case nan_located = proportions(data::edgy_case(20, 6, false));
    nan_located.x[3] = kNaN;
    nan_located.y[11] = kNaN;
    const Named survey[] = {{"no locations", {{}, {}, {}, {}}},
                            {"one location", {{1}, {2}, {1}, {1}}},
                            {"ties", proportions(data::edgy_case(30, 5, false))},
                            {"grid", proportions(grid(6, 7))},
                            {"NaN coordinates", nan_located},
                            {"random 150", proportions(data::random_case(150, 8))}};
    for (const Named &t : survey)
        for (int k : {0, 1, 7}) {
            const data::Case &c = t.c;
            int n = static_cast<int>(c.x.size());
            const std::string what =
                std::string(t.what) + ", " + std::to_string(k) + " permutations";
            data::Rng r(n + 31 * k);
            std::vector<double> deviates;
            for (int i = 0; i < n * k; ++i) deviates.push_back(r.uniform());

            fake::reset();
            fake::script(deviates);
            std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
            std::vector<double> perm1(n, -1.0), perm2(n, -1.0), sumsq(k, -1.0), maxdev(k, -1.0);
            const sweep::Status status = sweep::unthreaded_permutations(
                c.x.data(), c.y.data(), n, c.w1.data(), c.w2.data(), k, workspace.data(),
                perm1.data(), perm2.data(), sumsq.data(), maxdev.data());
            EXPECT_EQ(status, sweep::Status::kDone) << what;
            const std::string run_log = fake::log;

            fake::reset();
            fake::script(deviates);
            std::vector<double> a1(n, -1.0), a2(n, -1.0);
            std::string bracket = "S" + std::string(n, 'u') + "P", brackets;
            for (int p = 0; p < k; ++p) {
                permuteobs_(c.w1.data(), c.w2.data(), &n, a1.data(), a2.data());
                expect_within_bound({c.x, c.y, a1, a2}, Stat{sumsq[p], maxdev[p]},
                                    what + ", permutation " + std::to_string(p));
                brackets += bracket;
            }
            EXPECT_EQ(run_log, fake::log) << what;
            EXPECT_EQ(run_log, brackets) << what;
            for (int i = 0; i < n; ++i) {
                EXPECT_SAME_BITS(perm1[i], k > 0 ? a1[i] : -1.0) << what << " i=" << i;
                EXPECT_SAME_BITS(perm2[i], k > 0 ? a2[i] : -1.0) << what << " i=" << i;
            }
        }
}

// The work of sweep_statistic and sweep_differences on plain arrays: the
// statistics within the bound of teststat_ (its bits for the weights that go
// to its pair loop), and the map's differences as differences() gives them,
// or none for weights it cannot hold.
TEST(Unthreaded, StatisticAndDifferences) {
    data::Case negative = data::edgy_case(25, 9, false);
    negative.w2[4] = -0.125;
    struct Row {
        const char *what;
        data::Case c;
        bool pair_loop;  // weights the fixed point cannot hold
    };
    const Row rows[] = {{"no locations", {{}, {}, {}, {}}, false},
                        {"ties", proportions(data::edgy_case(40, 2, false)), false},
                        {"random 200", proportions(data::random_case(200, 3)), false},
                        {"a negative weight", negative, true}};
    for (const Row &t : rows) {
        const data::Case &c = t.c;
        const int n = static_cast<int>(c.x.size());
        std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
        double out[2] = {-1.0, -1.0};
        EXPECT_EQ(sweep::unthreaded_statistic(c.x.data(), c.y.data(), n, c.w1.data(), c.w2.data(),
                                              workspace.data(), out),
                  sweep::Status::kDone)
            << t.what;
        if (t.pair_loop) {
            const Stat p = by_teststat(c);
            EXPECT_SAME_BITS(out[0], p.sumsq) << t.what;
            EXPECT_SAME_BITS(out[1], p.maxdev) << t.what;
        } else {
            expect_within_bound(c, Stat{out[0], out[1]}, t.what);
        }

        std::vector<double> got(n, -1.0), want(n, -2.0);
        bool held = t.pair_loop;  // the run must set it either way
        EXPECT_EQ(sweep::unthreaded_differences(c.x.data(), c.y.data(), n, c.w1.data(), c.w2.data(),
                                                workspace.data(), got.data(), &held),
                  sweep::Status::kDone)
            << t.what;
        EXPECT_EQ(held, !t.pair_loop) << t.what;
        if (!held) continue;
        Planned planned(c);
        ASSERT_TRUE(sweep::differences(&planned.plan, c.w1.data(), c.w2.data(), want.data()));
        for (int i = 0; i < n; ++i) EXPECT_SAME_BITS(got[i], want[i]) << t.what << " i=" << i;
    }
}

// guarded() is the one place where the library catches C++ exceptions: none
// may reach R, whatever the work throws, and a status the work returns
// (Ctrl-C in a threaded run) comes through.
TEST(Guarded, EveryExceptionBecomesAStatus) {
    struct Case {
        const char *what;
        sweep::Status (*work)();
        sweep::Status want;
    };
    const Case cases[] = {
        {"returns kDone", [] { return sweep::Status::kDone; }, sweep::Status::kDone},
        {"returns kInterrupted", [] { return sweep::Status::kInterrupted; },
         sweep::Status::kInterrupted},
        {"throws bad_alloc", []() -> sweep::Status { throw std::bad_alloc(); },
         sweep::Status::kNoMemory},
        {"throws runtime_error", []() -> sweep::Status { throw std::runtime_error("x"); },
         sweep::Status::kFailed},
        {"throws an int", []() -> sweep::Status { throw 1; }, sweep::Status::kFailed},
    };
    for (const Case &c : cases) EXPECT_EQ(sweep::guarded(c.work), c.want) << c.what;
    // Work that returns nothing has ended when it returns.
    bool ran = false;
    EXPECT_EQ(sweep::guarded([&] { ran = true; }), sweep::Status::kDone);
    EXPECT_TRUE(ran);
}

TEST(WideSums, ToDoubleRoundsToNearestTiesToEven) {
    // mant * 2^shift + rest with rest below, at and above half a unit of the
    // 53-bit mant: the rounding is known.
    data::Rng r(5);
    for (int t = 0; t < 2000; ++t) {
        const std::uint64_t mant = (1ull << 52) | (r.next() >> 12);
        const int shift = 1 + r.below(138);
        int kind = r.below(4);                  // 0 below half, 1 half, 2 above half, 3 zero
        if (shift == 1 && kind == 2) kind = 1;  // no bits below the half to set
        wide::Sum192 v;
        // v = mant << shift, limb by limb
        for (int b = 0; b < 53; ++b)
            if ((mant >> b) & 1) v.limb[(b + shift) / 64] |= 1ull << ((b + shift) % 64);
        const int half = shift - 1;
        if (kind == 1 || kind == 2) v.limb[half / 64] |= 1ull << (half % 64);
        if ((kind == 0 || kind == 2) && half > 0) {
            const int low = r.below(half);
            v.limb[low / 64] |= 1ull << (low % 64);
        }
        std::uint64_t want = mant;
        if (kind == 2 || (kind == 1 && (mant & 1) != 0)) ++want;
        const int exp2 = r.below(200) - 300;
        EXPECT_SAME_BITS(wide::to_double(v, exp2),
                         std::ldexp(static_cast<double>(want), shift + exp2))
            << "mant=" << mant << " shift=" << shift << " kind=" << kind;
    }
    wide::Sum192 zero, small;
    small.limb[0] = (1ull << 53) - 1;
    EXPECT_SAME_BITS(wide::to_double(zero, 7), 0.0);
    EXPECT_SAME_BITS(wide::to_double(small, -3),
                     std::ldexp(static_cast<double>(small.limb[0]), -3));
}

TEST(WideSums, ProductsAndCarries) {
    const std::uint64_t max = ~0ull;
    const std::uint64_t edges[] = {0, 1, 2, 0xFFFFFFFFull, 1ull << 32, 1ull << 63, max - 1, max};
    data::Rng r(8);
    std::vector<std::uint64_t> values(std::begin(edges), std::end(edges));
    for (int t = 0; t < 200; ++t) values.push_back(r.next() >> r.below(64));
    for (std::uint64_t a : values)
        for (std::uint64_t b : values) {
            const wide::U128 p = wide::mul_wide_portable(a, b), q = wide::mul_wide(a, b);
            ASSERT_EQ(p.lo, q.lo) << a << " * " << b;
            ASSERT_EQ(p.hi, q.hi) << a << " * " << b;
        }
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1, added four times: 2^130 - 2^67 + 4.
    wide::Sum192 s;
    for (int t = 0; t < 4; ++t) s.add(wide::mul_wide(max, max));
    EXPECT_EQ(s.limb[0], 4u);
    EXPECT_EQ(s.limb[1], max - 7);
    EXPECT_EQ(s.limb[2], 3u);
}

}  // namespace
