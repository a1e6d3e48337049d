// Differential tests of the fast pair-loop kernels: every kernel this CPU can
// run against the straightforward loop, cumulate_scalar, bit for bit, in each
// of the four orientations, over inputs full of the values that break
// careless kernels. A kernel the CPU cannot run is skipped with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "morvane.h"
#include "orientations.h"
#include "test/quadrant_kernels.h"

namespace {

namespace detail = morvane::detail;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

typedef void (*QuadrantKernel)(const double *, const double *, const double *, const double *, int,
                               double *, double *);

struct Kernel {
    const char *name;
    QuadrantKernel run;
    bool (*runs_here)();
};

void PrintTo(const Kernel &k, std::ostream *os) { *os << k.name; }

bool always() { return true; }
#if MORVANE_HAVE_AVX2_KERNEL
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

const Kernel kKernels[] = {
    {"portable", detail::cumulate_quadrants_portable, always},
#if MORVANE_HAVE_AVX2_KERNEL
    {"avx2", detail::cumulate_quadrants_avx2, has_avx2},
#endif
    {"dispatched", detail::cumulate_quadrants, always},
};

// Inputs drawn from small pools, so that ties, duplicate locations and every
// edge value turn up often: NaN and +-Inf coordinates, +-0.0 (equal to each
// other), NaN, +-Inf, +-0.0, subnormal, negative and huge weights (two of
// 1e308 overflow a cumulative sum to Inf, and Inf - Inf is NaN).
data::Case wild_case(int n, std::uint64_t seed) {
    const double coords[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 0.5, 0x1p-1074};
    const double weights[] = {kNaN,   kInf,      -kInf, 0.0, -0.0, 1e308,
                              -1e308, 0x1p-1074, -0.25, 0.1, 0.2,  0.3};
    data::Rng r(seed);
    data::Case c;
    for (int i = 0; i < n; ++i) {
        c.x.push_back(r.below(3) ? r.below(5) * 0.25 : coords[r.below(9)]);
        c.y.push_back(r.below(3) ? r.below(5) * 0.25 : coords[r.below(9)]);
        c.w1.push_back(r.below(4) ? r.uniform() : weights[r.below(12)]);
        c.w2.push_back(r.below(4) ? r.uniform() : weights[r.below(12)]);
    }
    return c;
}

// The four-call form: cumulate_scalar on copies reflected in the order
// teststat_ reflects them.
void four_passes(const data::Case &c, double *sumsq, double *maxdev) {
    std::vector<double> xw = c.x, yw = c.y;
    const int n = static_cast<int>(c.x.size());
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, xw, yw);
        detail::cumulate_scalar(xw.data(), yw.data(), c.w1.data(), c.w2.data(), n, &sumsq[o],
                                &maxdev[o]);
    }
}

// Every tail length of the four-lane blocks (n = 1..17), then sizes around
// larger multiples of four.
std::vector<int> sizes() {
    std::vector<int> s;
    for (int n = 1; n <= 17; ++n) s.push_back(n);
    for (int n : {31, 32, 33, 63, 64, 65, 127, 130}) s.push_back(n);
    return s;
}

class KernelVsScalar : public ::testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override {
        if (!GetParam().runs_here())
            GTEST_SKIP() << "SKIPPED: this CPU cannot run the " << GetParam().name
                         << " kernel, so it is NOT tested here";
    }

    void expect_same(const data::Case &c, const std::string &what) {
        double want_s[4], want_m[4], got_s[4], got_m[4];
        four_passes(c, want_s, want_m);
        GetParam().run(c.x.data(), c.y.data(), c.w1.data(), c.w2.data(),
                       static_cast<int>(c.x.size()), got_s, got_m);
        for (int o = 0; o < 4; ++o) {
            EXPECT_SAME_BITS(got_s[o], want_s[o]) << what << " orientation " << o;
            EXPECT_SAME_BITS(got_m[o], want_m[o]) << what << " orientation " << o;
        }
    }
};

TEST_P(KernelVsScalar, RandomLocations) {
    for (int n : sizes())
        for (std::uint64_t seed = 1; seed <= 8; ++seed)
            expect_same(data::random_case(n, seed * 1000 + n),
                        "random n=" + std::to_string(n) + " seed=" + std::to_string(seed));
}

TEST_P(KernelVsScalar, TiesAndEdgeValues) {
    for (int n : sizes())
        for (std::uint64_t seed = 1; seed <= 24; ++seed) {
            const std::string at = " n=" + std::to_string(n) + " seed=" + std::to_string(seed);
            expect_same(data::edgy_case(n, seed * 7919 + n, true), "edgy" + at);
            expect_same(wild_case(n, seed * 104729 + n), "wild" + at);
        }
}

// Lanes past the last location are padded with NaN coordinates; a real NaN
// location in the last block, and a block of NaN locations only, must still
// give exactly the scalar results.
TEST_P(KernelVsScalar, NaNLocationsInThePaddedBlock) {
    for (int n = 1; n <= 9; ++n) {
        data::Case c = data::random_case(n, 77 + n);
        c.x.back() = kNaN;
        expect_same(c, "last x NaN n=" + std::to_string(n));
        for (double &v : c.y) v = kNaN;
        expect_same(c, "all y NaN n=" + std::to_string(n));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelVsScalar, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel> &info) {
                             return std::string(info.param.name);
                         });

// teststat_ fuses the four orientations; its outputs must be the same bits as
// the four calls of dcumulative_ on reflected copies, averaged in order.
TEST(TeststatFused, MatchesFourCallsOfDcumulative) {
    for (int n : sizes())
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            data::Case c =
                seed % 2 ? wild_case(n, seed * 31 + n) : data::edgy_case(n, seed * 37 + n, true);
            std::vector<double> xw = c.x, yw = c.y;
            double want_s = 0.0, want_m = 0.0;
            for (int o = 0; o < 4; ++o) {
                orient::reflect_into(o, xw, yw);
                double s, m;
                dcumulative_(xw.data(), yw.data(), c.w1.data(), c.w2.data(), &n, &s, &m);
                want_s = 0.25 * s + want_s;
                want_m = 0.25 * m + want_m;
            }
            double got_s, got_m;
            teststat_(c.x.data(), c.y.data(), &n, c.w1.data(), c.w2.data(), &got_s, &got_m);
            EXPECT_SAME_BITS(got_s, want_s) << "n=" << n << " seed=" << seed;
            EXPECT_SAME_BITS(got_m, want_m) << "n=" << n << " seed=" << seed;
        }
}

}  // namespace
