// enumerate_bench.cpp: the exact test's enumeration (src/sweep/enumerate/):
// every pattern's values and the counts of the patterns as extreme as the
// observed values, at 20, 22, 26 and 30 random locations, on one thread and
// on every core, with the patterns the bound left to the kernel; and, for
// scale, the kernel alone per pattern (what each pattern cost through .C()
// before). Prints; times nothing in the tests.
//   build/morvane_enumerate_bench [threads]
#include "internal.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "report.h"
#include "sweep/enumerate/enumerate.h"
#include "test/quadrant_kernels.h"

namespace en = morvane::sweep::enumerate;

namespace {

class Quiet final : public morvane::sweep::Host {
  public:
    double uniform() override { return 0.5; }
    bool interrupted() override { return false; }
};

struct Survey {
    std::vector<double> x, y, p1, p2;
};

// n random locations, densities uniform, proportions as morvane_ forms them.
Survey random_survey(int n, unsigned seed) {
    std::srand(seed);
    Survey s;
    double t1 = 0.0, t2 = 0.0;
    std::vector<double> d1, d2;
    for (int i = 0; i < n; ++i) {
        s.x.push_back(std::rand() / (RAND_MAX + 1.0));
        s.y.push_back(std::rand() / (RAND_MAX + 1.0));
        d1.push_back(std::rand() / (RAND_MAX + 1.0));
        d2.push_back(std::rand() / (RAND_MAX + 1.0));
        t1 = t1 + d1.back();
        t2 = t2 + d2.back();
    }
    for (int i = 0; i < n; ++i) {
        s.p1.push_back(d1[i] / t1);
        s.p2.push_back(d2[i] / t2);
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    const int cores =
        argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
    std::printf("machine: %s, %d threads; g++ -O2\n", bench::cpu_model().c_str(), cores);
    std::printf("%4s %8s %-7s %12s %12s %14s %12s\n", "n", "threads", "form", "time", "ns/pattern",
                "recomputed", "peak MB");
    for (int n : {20, 22, 26, 30}) {
        const Survey s = random_survey(n, 100 + n);
        const en::Survey survey{s.x.data(), s.y.data(), s.p1.data(), s.p2.data(), n};
        const en::Exchange exchange = en::library_exchange();
        double sumsq = 0.0, maxdev = 0.0;
        morvane::detail::average_orientations(s.x.data(), s.y.data(), s.p1.data(), s.p2.data(), n,
                                              &sumsq, &maxdev);
        const en::Thresholds th = en::thresholds(sumsq, maxdev, n, n * 0x1p-46);
        const double patterns = static_cast<double>(std::uint64_t{1} << n);
        for (int threads : {1, cores}) {
            if (threads == 1 && n > 26) continue;  // minutes
            Quiet host;
            if (n <= 22) {
                std::vector<double> a(std::size_t{1} << n), b(std::size_t{1} << n);
                const auto t0 = std::chrono::steady_clock::now();
                en::enumerate_values(survey, exchange, 0, a.size(), threads, host, a.data(),
                                     b.data());
                const double secs = bench::seconds_since(t0);
                std::printf("%4d %8d %-7s %12s %12.1f %14s %12.0f\n", n, threads, "values",
                            bench::human(secs).c_str(), 1e9 * secs / patterns, "-",
                            bench::peak_megabytes());
            }
            en::Counts counts;
            const auto t0 = std::chrono::steady_clock::now();
            en::enumerate_counts(survey, exchange, th, 0, std::uint64_t{1} << n, threads, host,
                                 &counts);
            const double secs = bench::seconds_since(t0);
            std::printf("%4d %8d %-7s %12s %12.1f %14.0f %12.0f\n", n, threads, "counts",
                        bench::human(secs).c_str(), 1e9 * secs / patterns, counts.recomputed,
                        bench::peak_megabytes());
            std::printf(
                "     counts: sumsq %.0f / %.0f, maxdev %.0f / %.0f (greater / less) of %.0f\n",
                counts.extreme[0][0], counts.extreme[0][1], counts.extreme[1][0],
                counts.extreme[1][1], patterns);
        }
    }
    return 0;
}
