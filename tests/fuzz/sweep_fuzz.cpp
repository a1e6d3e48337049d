// sweep_fuzz.cpp: libFuzzer target. Turns arbitrary bytes into locations and
// weights and checks the sweep against teststat_: NaN and infinite
// statistics exactly where teststat_ has them, finite ones within the bound
// (n + 1) 2^-51 W (sweep.h), and the same bits when the locations are listed
// in reverse. Any failure stops the run.
#include "internal.h"  // no fused multiply-add here either

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "../cpp/bits.h"
#include "morvane.h"
#include "reader.h"
#include "sweep/sweep.h"

namespace {

namespace sweep = morvane::sweep;

void fail(const char *what, int n, double got, double want) {
    std::fprintf(stderr, "sweep_fuzz: %s: sweep %.17g, teststat_ %.17g (n=%d)\n", what, got, want,
                 n);
    std::abort();
}

// Finite values within tol of each other; otherwise the same NaN-ness and
// the same infinity.
void check(const char *what, int n, double got, double want, double tol) {
    if (std::isfinite(got) && std::isfinite(want)) {
        if (!(std::fabs(got - want) <= tol)) fail(what, n, got, want);
    } else if (!same_bits(got, want)) {
        fail(what, n, got, want);
    }
}

// Values that tie and sit on the edges, for the byte reader (reader.h).
constexpr double inf = std::numeric_limits<double>::infinity();
const double pool[] = {
    0.0,  -0.0, 1.0, -1.0, 0.5, 0.25,      inf,  -inf, std::numeric_limits<double>::quiet_NaN(),
    1e-3, 2.0,  0.1, 0.2,  0.3, 1.0 / 3.0, 1e200};

struct Stat {
    double sumsq, maxdev;
};

Stat by_sweep(const std::vector<double> &x, const std::vector<double> &y,
              const std::vector<double> &w1, const std::vector<double> &w2) {
    const int n = static_cast<int>(x.size());
    std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
    sweep::Plan plan;
    sweep::prepare(x.data(), y.data(), n, workspace.data(), &plan);
    Stat s;
    sweep::evaluate(&plan, x.data(), y.data(), w1.data(), w2.data(), &s.sumsq, &s.maxdev);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    if (size == 0) return 0;
    Survey v = read_survey(bytes, size, pool, sizeof pool / sizeof pool[0]);
    int n = v.n;
    std::vector<double> &x = v.x, &y = v.y, &w1 = v.w1, &w2 = v.w2;
    const Stat s = by_sweep(x, y, w1, w2);
    Stat p;
    teststat_(x.data(), y.data(), &n, w1.data(), w2.data(), &p.sumsq, &p.maxdev);
    if (n == 0) {
        check("sumsq, no locations", n, s.sumsq, 0.0, 0.0);
        check("maxdev, no locations", n, s.maxdev, 0.0, 0.0);
        return 0;
    }
    double t[2] = {0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        if (std::isfinite(w1[i])) t[0] += std::fabs(w1[i]);
        if (std::isfinite(w2[i])) t[1] += std::fabs(w2[i]);
    }
    const double tol = (n + 1.0) * 0x1p-51 * std::max(t[0], t[1]);
    check("maxdev", n, s.maxdev, p.maxdev, tol);
    check("root mean square", n, std::sqrt(s.sumsq / n), std::sqrt(p.sumsq / n), tol);

    // Exact sums: the order of the locations changes nothing (the pair-loop
    // fallback for negative or out-of-range weights excepted).
    bool exact = true;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i])) continue;
        for (double w : {w1[i], w2[i]}) {
            if (w < 0) exact = false;
            if (std::isfinite(w)) largest = std::max(largest, w);
        }
    }
    if (largest != 0.0 && (largest < 0x1p-400 || largest > 0x1p+400)) exact = false;
    if (exact) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
        std::reverse(w1.begin(), w1.end());
        std::reverse(w2.begin(), w2.end());
        const Stat b = by_sweep(x, y, w1, w2);
        if (!same_bits(b.sumsq, s.sumsq)) fail("sumsq, reversed order", n, b.sumsq, s.sumsq);
        if (!same_bits(b.maxdev, s.maxdev)) fail("maxdev, reversed order", n, b.maxdev, s.maxdev);
    }
    return 0;
}
