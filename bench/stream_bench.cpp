// stream_bench.cpp: R's uniform stream in C++ (src/sweep/stream/): the cost
// of a jump (x^J modulo the polynomial, applying it, the whole jump) for
// Mersenne-Twister and L'Ecuyer-CMRG, and the draws a second on one thread.
// bench/stream.sh runs it and R's runif() beside it. Not a test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "../bench/report.h"
#include "sweep/stream/mersenne.h"
#include "sweep/stream/mersenne_polynomial.h"
#include "sweep/stream/stream.h"

namespace {

namespace stream = morvane::stream;

// The median of `reps` timings of f().
template <class F>
double median_seconds(int reps, F f) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(bench::seconds_since(t0));
    }
    std::sort(t.begin(), t.end());
    // An odd number of repetitions gives the exact middle timing: 15 sorted timings give index 7,
    // with seven on either side. reps must be at least 1, since an empty vector has no element to
    // return.
    return t[t.size() / 2];
}

// Seeds from the fixed integer 1, so every run of the benchmark times the same sequence. The seed
// vector is sized by kind because the two generators keep states of different lengths.
stream::Stream start(stream::Kind kind) {
    std::vector<int> seed(stream::seed_length(kind));
    stream::seed_from_integer(kind, 1, seed.data());
    stream::Stream s;
    stream::from_seed(seed.data(), static_cast<int>(seed.size()), &s);
    return s;
}

}  // namespace

int main() {
    std::printf("R's uniform stream in C++ on %s, one thread\n", bench::cpu_model().c_str());
    std::printf("set-up: none at run time (the polynomial's %d exponents are a constant table)\n",
                stream::kMersennePolynomialTerms);
    // Writes to a volatile cannot be dropped, so adding a drawn value here keeps the compiler from
    // removing the work being timed.
    volatile double sink = 0.0;
    const std::uint64_t jumps[] = {1000000ull, 1000000000ull, 1000000000000ull};
    std::printf("%-22s %12s %12s %12s %12s\n", "Mersenne-Twister jump", "x^J mod p", "apply",
                "whole jump", "CMRG jump");
    for (std::uint64_t j : jumps) {
        std::uint64_t g[stream::kPolynomialWords];
        const double power = median_seconds(15, [&] { stream::power_of_x(j, g); });
        std::uint32_t block[stream::kMersenneWords] = {1};
        // This timing takes j itself and so includes computing the power again; the "apply" column
        // is therefore this median minus the one above.
        const double advance = median_seconds(15, [&] { stream::advance_words(block, j, block); });
        const stream::Stream mt = start(stream::Kind::kMersenneTwister);
        // Each repetition jumps a fresh copy of mt, so all start from the same state; the copy and
        // one draw are part of the time.
        const double whole = median_seconds(15, [&] {
            stream::Stream s = mt;
            s.jump(j);
            sink = sink + s.next();
        });
        const stream::Stream le = start(stream::Kind::kLecuyerCmrg);
        const double cmrg = median_seconds(101, [&] {
            stream::Stream s = le;
            s.jump(j);
            sink = sink + s.next();
        });
        std::printf("J = %-18.0e %12s %12s %12s %12s\n", static_cast<double>(j),
                    bench::human(power).c_str(), bench::human(advance - power).c_str(),
                    bench::human(whole).c_str(), bench::human(cmrg).c_str());
    }
    const std::size_t n = 100000000;
    std::vector<double> out(1 << 16);
    for (stream::Kind kind : {stream::Kind::kMersenneTwister, stream::Kind::kLecuyerCmrg}) {
        stream::Stream s = start(kind);
        const double filled = median_seconds(3, [&] {
            // Whole buffers only: 10^8 draws in blocks of 65536 take 1526 calls, which is 7936
            // draws more than n, too few to show in the printed figures.
            for (std::size_t i = 0; i < n; i += out.size()) s.draw(out.data(), out.size());
            sink = sink + out[0];
        });
        const double one_by_one = median_seconds(3, [&] {
            // Summing in a local leaves one volatile write per repetition, so the loop's time is
            // not spent on a store for each draw.
            double sum = 0.0;
            for (std::size_t i = 0; i < n; ++i) sum += s.next();
            sink = sink + sum;
        });
        // For example, 0.25 s for 10^8 draws prints as 2.50 ns a deviate and 4.00e+08 a second.
        std::printf("%s: draw() %.2f ns a deviate (%.2e a second), next() %.2f ns\n",
                    kind == stream::Kind::kMersenneTwister ? "Mersenne-Twister" : "L'Ecuyer-CMRG",
                    filled / n * 1e9, n / filled, one_by_one / n * 1e9);
    }
    return sink == 12345.0;  // keeps the draws
}
