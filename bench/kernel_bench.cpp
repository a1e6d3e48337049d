// kernel_bench.cpp: teststat_ with the shipped kernel against teststat_ by
// its definition on the straightforward kernel, side by side, on random and
// on grid locations; morvane_ end to end. Prints time, pair tests per second
// and per cycle and the ratios, then each of the performance goals below as
// met or MISSED. A missed goal fails nothing (timings depend on the machine
// and its load); the exit status is non-zero only when the two teststat_
// give different bits for the same survey.
//   bash bench/run.sh        (builds and runs everything)
#include "internal.h"  // no fused multiply-add here either

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/cpp/bits.h"
#include "../tests/cpp/orientations.h"
#include "../tests/cpp/rng.h"
#include "morvane.h"

namespace {

enum Layout { kRandom = 0, kGrid = 1 };
const char *const kLayoutName[] = {"random", "grid"};

struct Survey {
    std::vector<double> x, y, w1, w2;
};

// Random: locations uniform on the unit square, in random order. Grid: a
// regular grid of survey stations, row by row, the order a survey lists them.
Survey make_survey(int n, Layout layout) {
    data::Rng r(42 + n);
    Survey v;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    double t1 = 0.0, t2 = 0.0;
    for (int i = 0; i < n; ++i) {
        if (layout == kRandom) {
            v.x.push_back(r.uniform());
            v.y.push_back(r.uniform());
        } else {
            v.x.push_back((i % side) / static_cast<double>(side));
            v.y.push_back((i / side) / static_cast<double>(side));
        }
        v.w1.push_back(r.uniform());
        v.w2.push_back(r.uniform());
        t1 = t1 + v.w1.back();
        t2 = t2 + v.w2.back();
    }
    for (int i = 0; i < n; ++i) {
        v.w1[i] = v.w1[i] / t1;
        v.w2[i] = v.w2[i] / t2;
    }
    return v;
}

// teststat_ by its definition: copies reflected into each orientation in
// turn and four calls of dcumulative_, whose kernel is the straightforward
// loop. The shipped teststat_ must give the same bits.
void teststat_straightforward(const double *x, const double *y, const int *n, const double *w1,
                              const double *w2, double *sumsq, double *maxdev) {
    std::vector<double> xw(x, x + *n), yw(y, y + *n);
    *sumsq = 0.0;
    *maxdev = 0.0;
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, xw, yw);
        double s = 0.0, m = 0.0;
        dcumulative_(xw.data(), yw.data(), w1, w2, n, &s, &m);
        *sumsq = 0.25 * s + *sumsq;
        *maxdev = 0.25 * m + *maxdev;
    }
}

typedef void (*Teststat)(const double *, const double *, const int *, const double *,
                         const double *, double *, double *);

enum Variant { kShipped = 0, kStraightforward = 1 };

// The pair each variant of teststat_ gave, by survey ("2000/random"), for the
// comparison after the runs. Benchmark-only state; the library keeps none.
struct Given {
    bool seen[2] = {false, false};
    double sumsq[2], maxdev[2];
};
std::map<std::string, Given> given;

void run_teststat(benchmark::State &state, Teststat f, Variant variant) {
    int n = static_cast<int>(state.range(0));
    const Layout layout = static_cast<Layout>(state.range(1));
    const Survey v = make_survey(n, layout);
    double s = 0.0, m = 0.0;
    for (auto _ : state) {
        f(v.x.data(), v.y.data(), &n, v.w1.data(), v.w2.data(), &s, &m);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(m);
    }
    Given &g = given[std::to_string(n) + "/" + kLayoutName[layout]];
    g.seen[variant] = true;
    g.sumsq[variant] = s;
    g.maxdev[variant] = m;
    const double pairs = 4.0 * n * static_cast<double>(n);
    state.counters["pairs/s"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(kLayoutName[state.range(1)]);
}

void BM_teststat_shipped(benchmark::State &state) { run_teststat(state, teststat_, kShipped); }
void BM_teststat_straightforward(benchmark::State &state) {
    run_teststat(state, teststat_straightforward, kStraightforward);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int layout : {kRandom, kGrid})
        for (int n : {10, 100, 500, 2000, 8000}) b->Args({n, layout});
}
BENCHMARK(BM_teststat_shipped)->Apply(sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
BENCHMARK(BM_teststat_straightforward)->Apply(sizes)->Unit(benchmark::kMicrosecond)->MinTime(0.3);

// The whole test through the driver, with a stand-in for R's generator.
void BM_morvane(benchmark::State &state) {
    int n = static_cast<int>(state.range(0));
    int nperm = static_cast<int>(state.range(1));
    const Survey v = make_survey(n, kRandom);
    std::vector<double> sumsq(nperm + 1), maxdev(nperm + 1);
    for (auto _ : state) {
        std::vector<double> x = v.x, y = v.y;  // rescaled in place
        morvane_(x.data(), y.data(), v.w1.data(), v.w2.data(), &n, &nperm, sumsq.data(),
                 maxdev.data());
        benchmark::DoNotOptimize(sumsq.data());
    }
    const double pairs = (nperm + 1) * 4.0 * n * static_cast<double>(n);
    state.counters["pairs/s"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_morvane)->Args({2000, 99})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The clock the per-cycle figures assume. This machine's cycle counters may be
// closed to us (a virtual machine), so it is measured: a chain of dependent
// integer additions retires one per cycle on every current x86-64 core.
// Elsewhere, or if MORVANE_BENCH_GHZ is set, that value is used instead.
double clock_ghz(std::string *how) {
    if (const char *env = std::getenv("MORVANE_BENCH_GHZ")) {
        *how = "from MORVANE_BENCH_GHZ";
        return std::atof(env);
    }
#if defined(__x86_64__)
    double best = 0.0;
    for (int rep = 0; rep < 5; ++rep) {
        std::uint64_t acc = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 200000; ++k)
            __asm__ volatile(".rept 1000\n\taddq $1, %0\n\t.endr" : "+r"(acc));
        const auto t1 = std::chrono::steady_clock::now();
        const double ghz =
            200000.0 * 1000.0 / std::chrono::duration<double, std::nano>(t1 - t0).count();
        if (ghz > best) best = ghz;
    }
    *how = "measured: dependent integer adds, one per cycle";
    return best;
#else
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("cpu MHz", 0) == 0) {
            *how = "from /proc/cpuinfo";
            return std::atof(line.substr(line.find(':') + 1).c_str()) / 1000.0;
        }
    *how = "unknown, 1 GHz assumed";
    return 1.0;
#endif
}

// Keeps every run's time per iteration and pair rate for the summary.
class Collecting : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal: bench/run.sh keeps a log of this output.
    Collecting() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    struct Figure {
        double seconds = 0.0, pairs_per_s = 0.0;
    };
    std::map<std::string, Figure> figures;  // "shipped/2000/random"

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            Figure f;
            f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto it = r.counters.find("pairs/s");
            if (it != r.counters.end()) f.pairs_per_s = it->second.value;
            // Of several repetitions the fastest is kept: on a shared or
            // virtual machine the slower ones measure the neighbours.
            auto old = figures.find(name);
            if (old == figures.end() || f.seconds < old->second.seconds) figures[name] = f;
        }
    }
};

std::string key(const char *which, int n, int layout) {
    return std::string("BM_teststat_") + which + "/" + std::to_string(n) + "/" +
           std::to_string(layout);
}

// Prints one goal as met, MISSED, or NOT MEASURED (a filtered run), with the
// figure it was judged on and the reason for it.
void report(const char *goal, const std::string &figure, bool measured, bool met,
            const char *reason) {
    std::printf("%s %s; %s\n    why: %s\n",
                !measured ? "NOT MEASURED:"
                : met     ? "met:"
                          : "MISSED:",
                goal, measured ? figure.c_str() : "not run", reason);
}

template <class... Values>
std::string format(const char *fmt, Values... values) {
    char line[200];
    std::snprintf(line, sizeof line, fmt, values...);
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    // Defaults: three repetitions of every benchmark, interleaved in random
    // order so that a slow spell of the machine hits both kernels alike.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=3";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=false";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Both variants must give the same bits on every survey both ran.
    int mismatches = 0;
    for (const auto &[survey, g] : given) {
        if (!g.seen[kShipped] || !g.seen[kStraightforward]) continue;
        if (same_bits(g.sumsq[kShipped], g.sumsq[kStraightforward]) &&
            same_bits(g.maxdev[kShipped], g.maxdev[kStraightforward]))
            continue;
        ++mismatches;
        std::printf(
            "RESULT MISMATCH at %s: shipped teststat_ gives (0x%016llx, 0x%016llx), "
            "straightforward (0x%016llx, 0x%016llx)\n",
            survey.c_str(), static_cast<unsigned long long>(bits(g.sumsq[kShipped])),
            static_cast<unsigned long long>(bits(g.maxdev[kShipped])),
            static_cast<unsigned long long>(bits(g.sumsq[kStraightforward])),
            static_cast<unsigned long long>(bits(g.maxdev[kStraightforward])));
    }

    std::string how;
    const double ghz = clock_ghz(&how);
    std::printf("\nclock assumed for pairs/cycle: %.2f GHz (%s)\n", ghz, how.c_str());
    std::printf("\n%-7s %6s %14s %14s %8s %12s %12s\n", "layout", "n", "shipped", "straightfwd",
                "ratio", "pairs/s", "pairs/cycle");
    // What the goals below are judged on, gathered from the table's rows.
    bool rate_seen = false, small_seen = false;
    double lowest_rate = 0.0, lowest_rate_n = 0.0, small_ratio = 0.0;
    double ratio_2000[2] = {0.0, 0.0};
    bool seen_2000[2] = {false, false};
    for (int layout : {kRandom, kGrid})
        for (int n : {10, 100, 500, 2000, 8000}) {
            auto a = reporter.figures.find(key("shipped", n, layout));
            auto b = reporter.figures.find(key("straightforward", n, layout));
            if (a == reporter.figures.end() || b == reporter.figures.end()) continue;
            const double ratio = b->second.seconds / a->second.seconds;
            const double rate = a->second.pairs_per_s;
            std::printf("%-7s %6d %12.3g s %12.3g s %7.1fx %12.3g %12.2f\n", kLayoutName[layout], n,
                        a->second.seconds, b->second.seconds, ratio, rate, rate / (ghz * 1e9));
            if (n >= 500 && (!rate_seen || rate < lowest_rate)) {
                rate_seen = true;
                lowest_rate = rate;
                lowest_rate_n = n;
            }
            if (n == 2000) {
                seen_2000[layout] = true;
                ratio_2000[layout] = ratio;
            }
            if (n == 10 && (!small_seen || ratio < small_ratio)) {
                small_seen = true;
                small_ratio = ratio;
            }
        }
    auto e = reporter.figures.find("BM_morvane/2000/99");
    auto s = reporter.figures.find(key("straightforward", 2000, kRandom));
    if (e != reporter.figures.end()) {
        std::printf("\nmorvane_ n=2000 nperm=99: %.3f s, %.3g pairs/s", e->second.seconds,
                    e->second.pairs_per_s);
        if (s != reporter.figures.end())
            std::printf("; 100 x straightforward teststat_ would take %.2f s (%.1fx)",
                        100 * s->second.seconds, 100 * s->second.seconds / e->second.seconds);
        std::printf("\n");
    }

    // The project's performance goals for teststat_, each with its reason.
    // Misses are printed and fail nothing: the figures move by about 10% from
    // run to run on a shared machine, and by more between machines.
    std::printf("\nperformance goals, native routines:\n");
    report("at every n >= 500, at least 4e9 pair tests per second on one x86-64 core with AVX2",
           format("lowest %.3g at n = %.0f", lowest_rate, lowest_rate_n), rate_seen,
           lowest_rate >= 4e9,
           "a survey of 2000 locations then runs 999 permutations (1.6e10 pair tests) in about "
           "4 s on one core");
    report("on random locations at n = 2000, at least 30x the straightforward kernel",
           format("measured %.1fx", ratio_2000[kRandom]), seen_2000[kRandom],
           ratio_2000[kRandom] >= 30.0,
           "random order makes the straightforward loop's comparisons branches the CPU cannot "
           "predict, so it runs at the pace of mispredictions, while the branch-free kernel, four "
           "orientations per pass in vector lanes, runs near the vector pipes' ceiling (about 2 "
           "pair tests per cycle) on any order; a ratio, unlike a rate, holds at any clock");
    report("on grid locations at n = 2000, at least 6x the straightforward kernel",
           format("measured %.1fx", ratio_2000[kGrid]), seen_2000[kGrid], ratio_2000[kGrid] >= 6.0,
           "surveys list their stations row by row, which makes the straightforward loop's "
           "branches predictable, and the kernel must pay for itself on that order too");
    report("at n = 10, no slower than the straightforward kernel",
           format("lowest of both layouts %.1fx", small_ratio), small_seen, small_ratio >= 1.0,
           "small surveys must not pay for the vector set-up");

    benchmark::Shutdown();
    if (mismatches > 0) {
        std::printf("\nFAILED: the shipped teststat_ differs from its definition on %d survey(s)\n",
                    mismatches);
        return 1;
    }
    return 0;
}
