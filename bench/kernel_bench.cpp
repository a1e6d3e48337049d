// kernel_bench.cpp: teststat_ with the shipped kernel against the
// straightforward kernel, side by side, on random and on grid locations;
// morvane_ end to end. Prints time, pair tests per second and per cycle,
// and the ratios, then a summary against the performance targets.
//   bash bench/run.sh        (builds and runs everything)
#include "internal.h"  // no fused multiply-add here either

#include <benchmark/benchmark.h>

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

// teststat_ as it was written before the fast kernels: reflected copies and
// four calls of dcumulative_, whose kernel is the straightforward loop.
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

void run_teststat(benchmark::State &state, Teststat f) {
    int n = static_cast<int>(state.range(0));
    const Survey v = make_survey(n, static_cast<Layout>(state.range(1)));
    for (auto _ : state) {
        double s, m;
        f(v.x.data(), v.y.data(), &n, v.w1.data(), v.w2.data(), &s, &m);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(m);
    }
    const double pairs = 4.0 * n * static_cast<double>(n);
    state.counters["pairs/s"] =
        benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(kLayoutName[state.range(1)]);
}

void BM_teststat_shipped(benchmark::State &state) { run_teststat(state, teststat_); }
void BM_teststat_straightforward(benchmark::State &state) {
    run_teststat(state, teststat_straightforward);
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

    std::string how;
    const double ghz = clock_ghz(&how);
    std::printf("\nclock assumed for pairs/cycle: %.2f GHz (%s)\n", ghz, how.c_str());
    std::printf("\n%-7s %6s %14s %14s %8s %12s %12s\n", "layout", "n", "shipped", "straightfwd",
                "ratio", "pairs/s", "pairs/cycle");
    bool ok = true;
    int rows = 0;
    for (int layout : {kRandom, kGrid})
        for (int n : {10, 100, 500, 2000, 8000}) {
            auto a = reporter.figures.find(key("shipped", n, layout));
            auto b = reporter.figures.find(key("straightforward", n, layout));
            if (a == reporter.figures.end() || b == reporter.figures.end()) continue;
            ++rows;
            const double ratio = b->second.seconds / a->second.seconds;
            const double rate = a->second.pairs_per_s;
            std::printf("%-7s %6d %12.3g s %12.3g s %7.1fx %12.3g %12.2f\n", kLayoutName[layout], n,
                        a->second.seconds, b->second.seconds, ratio, rate, rate / (ghz * 1e9));
            // The targets: 30x on random locations and 6x on the grid at
            // n = 2000, 4e9 pair tests/s at every n >= 500, no loss at n = 10.
            if (n == 2000 && ratio < (layout == kRandom ? 30.0 : 6.0)) ok = false;
            if (n >= 500 && rate < 4e9) ok = false;
            if (n == 10 && ratio < 1.0) ok = false;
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
    if (rows < 10) ok = false;  // a filtered run cannot meet the targets
    std::printf(
        "targets (30x random and 6x grid at n=2000, >=4e9 pairs/s at n>=500, "
        "n=10 no slower): %s\n",
        rows < 10 ? "not all measured"
        : ok      ? "MET"
                  : "NOT MET");
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
