// kernel_fuzz.cpp: libFuzzer target. Turns arbitrary bytes into locations
// and weights and checks that every quadrant kernel this CPU runs, and
// teststat_, give the same bits as the straightforward loop. Any difference
// stops the run (NaNs count as one value, as in the unit tests).
#include "internal.h"  // no fused multiply-add here either

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "../cpp/bits.h"
#include "../cpp/orientations.h"
#include "morvane.h"
#include "reader.h"
#include "test/quadrant_kernels.h"

namespace {

namespace detail = morvane::detail;

void check(bool same, const char *what, int n, int o) {
    if (same) return;
    std::fprintf(stderr, "kernel_fuzz: %s differs from the straightforward loop (n=%d, o=%d)\n",
                 what, n, o);
    std::abort();
}

// Values that tie and sit on the edges, for the byte reader (reader.h).
constexpr double inf = std::numeric_limits<double>::infinity();
const double pool[] = {0.0,      -0.0,   1.0,
                       -1.0,     0.5,    0.25,
                       inf,      -inf,   std::numeric_limits<double>::quiet_NaN(),
                       1e308,    -1e308, 0x1p-1074,
                       0.1,      0.2,    0.3,
                       1.0 / 3.0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size == 0) return 0;
    Survey v = read_survey(bytes, size, pool, sizeof pool / sizeof pool[0]);
    int n = v.n;
    std::vector<double> &x = v.x, &y = v.y, &w1 = v.w1, &w2 = v.w2;

    // The four-call form: the straightforward loop on reflected copies.
    double want_s[4] = {0, 0, 0, 0}, want_m[4] = {0, 0, 0, 0};
    std::vector<double> xw = x, yw = y;
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, xw, yw);
        if (n > 0)
            detail::cumulate_scalar(xw.data(), yw.data(), w1.data(), w2.data(), n, &want_s[o],
                                    &want_m[o]);
    }

    if (n > 0) {
        double s[4], m[4];
        detail::cumulate_quadrants_portable(x.data(), y.data(), w1.data(), w2.data(), n, s, m);
        for (int o = 0; o < 4; ++o) {
            check(same_bits(s[o], want_s[o]) && same_bits(m[o], want_m[o]), "portable", n, o);
        }
#if MORVANE_HAVE_AVX2_KERNEL
        if (__builtin_cpu_supports("avx2")) {
            detail::cumulate_quadrants_avx2(x.data(), y.data(), w1.data(), w2.data(), n, s, m);
            for (int o = 0; o < 4; ++o) {
                check(same_bits(s[o], want_s[o]) && same_bits(m[o], want_m[o]), "avx2", n, o);
            }
        }
#endif
    }

    double want_ts = 0.0, want_tm = 0.0;
    for (int o = 0; o < 4; ++o) {
        want_ts = 0.25 * want_s[o] + want_ts;
        want_tm = 0.25 * want_m[o] + want_tm;
    }
    double ts, tm;
    teststat_(x.data(), y.data(), &n, w1.data(), w2.data(), &ts, &tm);
    check(same_bits(ts, want_ts) && same_bits(tm, want_tm), "teststat_", n, -1);
    return 0;
}
