// batch_bench.cpp: the batched sweep (sweep/batch.h) against today's
// evaluate() (sweep/sweep.h), side by side in one run: the time of one
// evaluation (a batch's time over its lanes) at 10^6 and 10^7 random
// locations and on a 3163 x 3163 grid (10^7 locations, few distinct y), on
// 1, 2, 4 and 8 threads; the bytes per location of the plan and of a scratch,
// and the process's peak memory. Batches and evaluate() calls alternate in
// rounds and the fastest of each counts. Every lane of every batch is
// checked against evaluate(), bit for bit.
//   bash bench/batch.sh                 (builds and runs it)
//   build/morvane_batch_bench [--quick]  (--quick: 10^6 only)
#include "internal.h"  // no fused multiply-add here either

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bits.h"
#include "report.h"
#include "rng.h"
#include "sweep/batch/batch.h"
#include "sweep/sweep.h"
#include "team.h"

namespace {

using bench::cpu_model;
using bench::human;
using bench::peak_megabytes;
using bench::seconds_since;

namespace sweep = morvane::sweep;

struct Survey {
    std::string what;
    std::vector<double> x, y, p1, p2;
};

Survey make_survey(const char *what, int n, bool grid) {
    data::Rng r(7 + n);
    Survey v;
    v.what = what;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    if (grid) n = side * side;
    double t1 = 0.0, t2 = 0.0;
    for (int i = 0; i < n; ++i) {
        v.x.push_back(grid ? i % side : r.uniform());
        v.y.push_back(grid ? i / side : r.uniform());
        v.p1.push_back(r.uniform());
        v.p2.push_back(r.uniform() * (1.0 + v.x.back() / (grid ? side : 1)));
        t1 = t1 + v.p1.back();
        t2 = t2 + v.p2.back();
    }
    for (int i = 0; i < n; ++i) {
        v.p1[i] = v.p1[i] / t1;
        v.p2[i] = v.p2[i] / t2;
    }
    return v;
}

// `count` random exchanges of v, as the exchange body draws and divides them.
struct Batch {
    std::vector<std::uint16_t> mask;
    std::vector<double> s, t;
};

Batch draw(const Survey &v, int count, std::uint64_t seed) {
    data::Rng r(seed);
    const int n = static_cast<int>(v.x.size());
    Batch b;
    b.mask.assign(n, 0);
    for (int l = 0; l < count; ++l) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) {
            const bool swap = r.open_uniform() > 0.5;
            if (swap) b.mask[i] |= static_cast<std::uint16_t>(1u << l);
            s = s + (swap ? v.p2[i] : v.p1[i]);
        }
        double t = 2.0 - s;
        if (t < 0.25 && t > -0.25) {
            t = 0.0;
            for (int i = 0; i < n; ++i) t = t + (((b.mask[i] >> l) & 1) ? v.p1[i] : v.p2[i]);
        }
        b.s.push_back(s);
        b.t.push_back(t);
    }
    return b;
}

// The fastest of `reps` calls: on a shared machine the slower ones measure
// the neighbours.
template <class F>
double fastest(F f, int reps) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    bool quick = false;
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "--quick") == 0) quick = true;
    std::printf("machine: %s, %u threads available; g++ -O2\n", cpu_model().c_str(),
                std::thread::hardware_concurrency());
    const int thread_counts[] = {1, 2, 4, 8};
    std::vector<std::unique_ptr<Team>> teams;
    for (int t : thread_counts) teams.emplace_back(new Team(t));

    struct Goal {
        const char *what;
        bool met;
    };
    std::vector<Goal> goals;
    bool ok = true;
    std::vector<Survey> surveys;
    surveys.push_back(make_survey("random", 1000000, false));
    if (!quick) {
        surveys.push_back(make_survey("random", 10000000, false));
        surveys.push_back(make_survey("grid", 10000000, true));
    }
    std::printf("\n%-7s %9s %-22s %8s %13s %13s %14s %8s\n", "layout", "n", "kernels, form",
                "threads", "evaluate()", "batch", "batch/lane", "speedup");
    for (Survey &v : surveys) {
        const int n = static_cast<int>(v.x.size());
        // Today's evaluate() on each exchange's weights: the fastest of them
        // is its time, and each gives its lane's bits.
        std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
        sweep::Plan plan;
        sweep::prepare(v.x.data(), v.y.data(), n, workspace.data(), &plan);
        sweep::Serial serial;
        const auto t_plan = std::chrono::steady_clock::now();
        sweep::Batched batched(v.x.data(), v.y.data(), n, serial);
        const double plan_s = seconds_since(t_plan);
        const int lanes = batched.lanes();
        const Batch b = draw(v, lanes, 99);
        std::vector<double> w1(n), w2(n);
        std::vector<double> ref_sumsq(lanes), ref_maxdev(lanes);
        double one_eval = 1e300;
        for (int l = 0; l < lanes; ++l) {
            for (int i = 0; i < n; ++i) {
                const bool swap = ((b.mask[i] >> l) & 1) != 0;
                w1[i] = (swap ? v.p2[i] : v.p1[i]) / b.s[l];
                w2[i] = (swap ? v.p1[i] : v.p2[i]) / b.t[l];
            }
            const auto t0 = std::chrono::steady_clock::now();
            sweep::evaluate(&plan, v.x.data(), v.y.data(), w1.data(), w2.data(), &ref_sumsq[l],
                            &ref_maxdev[l]);
            one_eval = std::min(one_eval, seconds_since(t0));
        }

        sweep::Exchanges ex;
        ex.count = lanes;
        ex.mask = b.mask.data();
        ex.s = b.s.data();
        ex.t = b.t.data();
        auto scratch = batched.new_scratch(8);
        std::vector<double> sumsq(lanes), maxdev(lanes);
        bool same = true;
        const std::string form = std::string(batched.target_name()) + " x" + std::to_string(lanes) +
                                 ", " +
                                 (batched.banded() ? std::to_string(batched.bands()) + " bands"
                                                   : std::string("one tree"));
        // Rounds of one batch on each team and one more evaluate() each,
        // so that the neighbours' load falls on both alike; the fastest of
        // each counts.
        std::vector<double> best(teams.size(), 1e300);
        const int rounds = n >= 10000000 ? 3 : 5;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t ti = 0; ti < teams.size(); ++ti) {
                best[ti] = std::min(best[ti], fastest(
                                                  [&] {
                                                      batched.evaluate(v.p1.data(), v.p2.data(), ex,
                                                                       *scratch, *teams[ti],
                                                                       sumsq.data(), maxdev.data());
                                                  },
                                                  1));
                for (int l = 0; l < lanes; ++l)
                    same = same && same_bits(sumsq[l], ref_sumsq[l]) &&
                           same_bits(maxdev[l], ref_maxdev[l]);
            }
            if (round + 1 < rounds) {
                one_eval = std::min(one_eval, fastest(
                                                  [&] {
                                                      double s, m;
                                                      sweep::evaluate(&plan, v.x.data(), v.y.data(),
                                                                      w1.data(), w2.data(), &s, &m);
                                                  },
                                                  1));
            }
        }
        for (std::size_t ti = 0; ti < teams.size(); ++ti) {
            const double t = best[ti];
            const double per_lane = t / lanes;
            const double speedup = one_eval / per_lane;
            std::printf("%-7s %9d %-22s %8d %13s %13s %14s %7.1fx\n", v.what.c_str(), n,
                        form.c_str(), thread_counts[ti], human(one_eval).c_str(), human(t).c_str(),
                        human(per_lane).c_str(), speedup);
            const int threads = thread_counts[ti];
            if (v.what == "random" && n == 1000000 && threads == 1)
                goals.push_back({"10^6 random, 1 thread: >= 10x", speedup >= 10.0});
            if (v.what == "random" && n == 10000000 && threads == 1)
                goals.push_back({"10^7 random, 1 thread: >= 20x", speedup >= 20.0});
            if (v.what == "random" && n == 10000000 && threads == 8)
                goals.push_back({"10^7 random, 8 threads: >= 80x", speedup >= 80.0});
        }
        std::printf(
            "        plan %.2f s; plan %.1f B/location, scratch %.1f B/location (8 threads), "
            "%.1f B/location (1 thread); every lane the bits of evaluate(): %s\n",
            plan_s, static_cast<double>(batched.plan_bytes()) / n,
            static_cast<double>(batched.scratch_bytes(8)) / n,
            static_cast<double>(batched.scratch_bytes(1)) / n, same ? "yes" : "NO");
        if (!same) ok = false;
    }
    std::printf("\npeak memory of the process: %.0f MB\n", peak_megabytes());
    for (const Goal &g : goals) std::printf("%s: %s\n", g.met ? "MET" : "MISSED", g.what);
    return ok ? 0 : 1;
}
