// sweep_bench.cpp: one evaluation of the statistic by the sweep against one
// by teststat_ (the shipped pair kernel), measured side by side in one run,
// at n = 1000, 10000, 20000 and 100000 random locations (and a grid, for the
// sweep's ties); then a whole sweep test at n = 10^6 with nperm = 99 in C++
// (plan, observed statistic, 99 exchanges and evaluations), with its time
// and the process's peak memory.
//   bash bench/sweep.sh                    (builds and runs everything)
//   build/morvane_sweep_bench [--pairs-at-100000] [--no-whole-test]
// At n = 100000 one pair evaluation takes seconds; it is extrapolated from
// n = 20000 by its n^2 cost unless --pairs-at-100000 asks to measure it.
#include "internal.h"  // no fused multiply-add here either

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morvane.h"
#include "report.h"
#include "sweep/sweep.h"

namespace {

using bench::cpu_model;
using bench::human;
using bench::peak_megabytes;
using bench::seconds_since;

namespace sweep = morvane::sweep;

struct Survey {
    std::vector<double> x, y, w1, w2;
};

std::uint64_t mix(std::uint64_t &s) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
double uniform(std::uint64_t &s) { return (mix(s) >> 11) * 0x1.0p-53; }

// Random: uniform on the unit square. Grid: a square grid listed row by row
// (every x and every y shared by sqrt(n) locations).
Survey make_survey(int n, bool grid) {
    std::uint64_t s = 7 + n;
    Survey v;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    double t1 = 0.0, t2 = 0.0;
    for (int i = 0; i < n; ++i) {
        v.x.push_back(grid ? i % side : uniform(s));
        v.y.push_back(grid ? i / side : uniform(s));
        v.w1.push_back(uniform(s));
        v.w2.push_back(uniform(s) * (1.0 + v.x.back()));
        t1 = t1 + v.w1.back();
        t2 = t2 + v.w2.back();
    }
    for (int i = 0; i < n; ++i) {
        v.w1[i] = v.w1[i] / t1;
        v.w2[i] = v.w2[i] / t2;
    }
    return v;
}

// The fastest of `reps` timings of f(), each repeated until it has run for
// at least `min_seconds`: on a shared machine the slower ones measure the
// neighbours.
template <class F>
double time_per_call(F f, int reps, double min_seconds) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        long calls = 0;
        const auto t0 = std::chrono::steady_clock::now();
        double t;
        do {
            f();
            ++calls;
            t = seconds_since(t0);
        } while (t < min_seconds);
        best = std::min(best, t / calls);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    bool pairs_at_100000 = false, whole_test = true;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--pairs-at-100000") == 0) pairs_at_100000 = true;
        if (std::strcmp(argv[a], "--no-whole-test") == 0) whole_test = false;
    }
    std::printf("machine: %s, one core; g++ -O2\n\n", cpu_model().c_str());
    std::printf("%-7s %7s %12s %12s %14s %9s\n", "layout", "n", "plan", "sweep/eval",
                "teststat_/eval", "ratio");
    bool ok = true;
    double pair_20000 = 0.0;
    for (bool grid : {false, true}) {
        for (int n : {1000, 10000, 20000, 100000}) {
            const Survey v = make_survey(n, grid);
            std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
            sweep::Plan plan;
            const double plan_s = time_per_call(
                [&] { sweep::prepare(v.x.data(), v.y.data(), n, workspace.data(), &plan); }, 3,
                0.2);
            double s = 0, m = 0;
            const double sweep_s = time_per_call(
                [&] {
                    sweep::evaluate(&plan, v.x.data(), v.y.data(), v.w1.data(), v.w2.data(), &s,
                                    &m);
                },
                5, 0.3);
            if (grid) {
                std::printf("%-7s %7d %12s %12s %14s %9s\n", "grid", n, human(plan_s).c_str(),
                            human(sweep_s).c_str(), "", "");
                continue;
            }
            double pair_s;
            const char *how = "";
            int nn = n;
            auto pair = [&] {
                teststat_(v.x.data(), v.y.data(), &nn, v.w1.data(), v.w2.data(), &s, &m);
            };
            if (n <= 20000 || pairs_at_100000) {
                pair_s = time_per_call(pair, n <= 20000 ? 3 : 1, n <= 20000 ? 0.5 : 0.0);
                if (n == 20000) pair_20000 = pair_s;
            } else {
                pair_s = pair_20000 * (n / 20000.0) * (n / 20000.0);
                how = " (extrapolated from n = 20000 by n^2)";
            }
            const double ratio = pair_s / sweep_s;
            std::printf("%-7s %7d %12s %12s %14s %8.0fx%s\n", "random", n, human(plan_s).c_str(),
                        human(sweep_s).c_str(), human(pair_s).c_str(), ratio, how);
            if (n == 20000 && ratio < 100.0) ok = false;
        }
    }
    std::printf("target: at n = 20000 one sweep evaluation at least 100x faster: %s\n",
                ok ? "MET" : "NOT MET");

    if (whole_test) {
        // The whole test as a sweep run does it: the plan once, the observed
        // statistic, then 99 exchanges (a stand-in for R's generator) each
        // with one evaluation.
        const int n = 1000000, nperm = 99;
        const Survey v = make_survey(n, false);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
        std::vector<double> perm1(n), perm2(n), sumsq(nperm + 1), maxdev(nperm + 1);
        sweep::Plan plan;
        sweep::prepare(v.x.data(), v.y.data(), n, workspace.data(), &plan);
        const double plan_s = seconds_since(t0);
        sweep::evaluate(&plan, v.x.data(), v.y.data(), v.w1.data(), v.w2.data(), &sumsq[0],
                        &maxdev[0]);
        const double first_s = seconds_since(t0) - plan_s;
        for (int k = 1; k <= nperm; ++k) {
            sweep::permute(v.w1.data(), v.w2.data(), n, perm1.data(), perm2.data());
            sweep::evaluate(&plan, v.x.data(), v.y.data(), perm1.data(), perm2.data(), &sumsq[k],
                            &maxdev[k]);
        }
        const double t = seconds_since(t0);
        const double mb = peak_megabytes();
        std::printf(
            "\nwhole sweep test in C++, n = %d, nperm = %d: %.1f s (plan %.2f s, one evaluation "
            "%.2f s), peak memory %.0f MB (targets: < 180 s, < 1024 MB: %s)\n",
            n, nperm, t, plan_s, first_s, mb, t < 180 && mb < 1024 ? "MET" : "NOT MET");
        if (!(t < 180 && mb < 1024)) ok = false;
    }
    return ok ? 0 : 1;
}
