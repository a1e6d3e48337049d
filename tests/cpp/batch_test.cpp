// Tests of the batched sweep: every lane against evaluate() (sweep.h) on
// that lane's weights, bit for bit, over a table of surveys, for every form,
// band size, instruction set, lane count and thread count; the lanes it must
// hand to evaluate(); and a stop request.
#include "sweep/batch/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data.h"
#include "fake_host.h"
#include "random/exchange.h"
#include "sweep/sweep.h"
#include "team.h"

namespace {

namespace sweep = morvane::sweep;
using Options = sweep::BatchOptions;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Survey {
    std::string what;
    std::vector<double> x, y, p1, p2;
};

// A batch of exchanges as the exchange body draws them, and the weights it
// writes for each (the reference's inputs).
struct Batch {
    std::vector<std::uint16_t> mask;
    std::vector<double> s, t;
    std::vector<std::vector<double>> w1, w2;
    sweep::Exchanges exchanges() const {
        sweep::Exchanges e;
        e.count = static_cast<int>(s.size());
        e.mask = mask.data();
        e.s = s.data();
        e.t = t.data();
        return e;
    }
};

// Adds one exchange of the given deviates (one per location) to b: the
// exchange body's outputs, and its divisors S and T found as it finds them.
void add_exchange(const Survey &v, const std::vector<double> &u, Batch *b) {
    const int n = static_cast<int>(v.x.size());
    const int lane = static_cast<int>(b->s.size());
    b->mask.resize(static_cast<std::size_t>(n), 0);
    std::vector<double> w1(n), w2(n);
    int at = 0;
    morvane::exchange_populations(v.p1.data(), v.p2.data(), n, w1.data(), w2.data(),
                                  [&] { return u[at++]; });
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        if (u[i] > 0.5) b->mask[i] |= static_cast<std::uint16_t>(1u << lane);
        s = s + (u[i] > 0.5 ? v.p2[i] : v.p1[i]);
    }
    double t = 2.0 - s;
    if (t < 0.25 && t > -0.25) {
        t = 0.0;
        for (int i = 0; i < n; ++i) t = t + (u[i] > 0.5 ? v.p1[i] : v.p2[i]);
    }
    b->s.push_back(s);
    b->t.push_back(t);
    b->w1.push_back(w1);
    b->w2.push_back(w2);
}

// `count` exchanges: the first the observed one (no exchange, S = T = 1),
// the others random.
Batch draw(const Survey &v, int count, std::uint64_t seed) {
    data::Rng r(seed);
    Batch b;
    const std::size_t n = v.x.size();
    for (int l = 0; l < count; ++l) {
        std::vector<double> u(n);
        for (double &d : u) d = l == 0 ? 0.25 : r.open_uniform();
        if (l == 0) {
            b.mask.resize(n, 0);
            b.s.push_back(1.0);
            b.t.push_back(1.0);
            b.w1.push_back(v.p1);
            b.w2.push_back(v.p2);
        } else {
            add_exchange(v, u, &b);
        }
    }
    return b;
}

struct Stat {
    double sumsq, maxdev;
};

std::vector<Stat> reference(const Survey &v, const Batch &b) {
    const int n = static_cast<int>(v.x.size());
    std::vector<unsigned char> workspace(sweep::workspace_bytes(n));
    sweep::Plan plan;
    sweep::prepare(v.x.data(), v.y.data(), n, workspace.data(), &plan);
    std::vector<Stat> out;
    for (std::size_t l = 0; l < b.s.size(); ++l) {
        Stat s{-1.0, -1.0};
        sweep::evaluate(&plan, v.x.data(), v.y.data(), b.w1[l].data(), b.w2[l].data(), &s.sumsq,
                        &s.maxdev);
        out.push_back(s);
    }
    return out;
}

// The batched statistics of b's first `count` exchanges.
std::vector<Stat> batched(const sweep::Batched &plan, const Survey &v, const Batch &b, int count,
                          sweep::Parallel &parallel, int *by_evaluate = nullptr) {
    auto scratch = plan.new_scratch(parallel.threads());
    sweep::Exchanges e = b.exchanges();
    e.count = count;
    std::vector<double> sumsq(count, -1.0), maxdev(count, -1.0);
    plan.evaluate(v.p1.data(), v.p2.data(), e, *scratch, parallel, sumsq.data(), maxdev.data());
    if (by_evaluate != nullptr) *by_evaluate = sweep::Batched::lanes_by_evaluate(*scratch);
    std::vector<Stat> out;
    for (int l = 0; l < count; ++l) out.push_back({sumsq[l], maxdev[l]});
    return out;
}

void expect_lanes(const std::vector<Stat> &got, const std::vector<Stat> &want,
                  const std::string &what) {
    for (std::size_t l = 0; l < got.size(); ++l) {
        EXPECT_SAME_BITS(got[l].sumsq, want[l].sumsq) << what << ", lane " << l;
        EXPECT_SAME_BITS(got[l].maxdev, want[l].maxdev) << what << ", lane " << l;
    }
}

// Proportions of each population (totals near 1), so exchanges keep S in
// the range where T = 2 - S.
void proportions(Survey *v, std::uint64_t seed) {
    data::Rng r(seed);
    const std::size_t n = v->x.size();
    v->p1.resize(n);
    v->p2.resize(n);
    double t1 = 0.0, t2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        v->p1[i] = r.uniform();
        v->p2[i] = r.uniform() * (1.0 + (std::isnan(v->x[i]) ? 0.0 : std::fabs(v->x[i])));
        t1 = t1 + v->p1[i];
        t2 = t2 + v->p2[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        v->p1[i] = v->p1[i] / t1;
        v->p2[i] = v->p2[i] / t2;
    }
}

Survey survey(const std::string &what, int n, std::uint64_t seed, int xs, int ys) {
    // xs, ys: the number of distinct x and y values (0: continuous).
    data::Rng r(seed);
    Survey v;
    v.what = what;
    for (int i = 0; i < n; ++i) {
        v.x.push_back(xs > 0 ? r.below(xs) : r.uniform());
        v.y.push_back(ys > 0 ? r.below(ys) * 0.5 - 3.0 : r.uniform());
    }
    proportions(&v, seed + 1);
    return v;
}

Survey grid(int side) {
    Survey v;
    v.what = "grid " + std::to_string(side) + " x " + std::to_string(side);
    for (int i = 0; i < side * side; ++i) {
        v.x.push_back(i % side);
        v.y.push_back(i / side);
    }
    proportions(&v, 11);
    return v;
}

std::vector<Survey> surveys() {
    std::vector<Survey> all;
    all.push_back(survey("random", 1500, 1, 0, 0));
    all.push_back(grid(40));
    {
        Survey v = survey("duplicated points", 300, 2, 0, 0);
        for (int i = 0; i < 300; ++i) {
            const int copies = i % 3;
            for (int c = 0; c < copies; ++c) {
                v.x.push_back(v.x[i]);
                v.y.push_back(v.y[i]);
            }
        }
        proportions(&v, 3);
        all.push_back(v);
    }
    all.push_back(survey("three distinct y", 900, 4, 0, 3));
    all.push_back(survey("few x, many y (columns across bands)", 1200, 5, 6, 0));
    all.push_back(survey("coarse grid with duplicates", 800, 6, 9, 7));
    {
        Survey v = survey("NaN coordinates", 700, 7, 0, 20);
        for (std::size_t i = 0; i < v.x.size(); i += 7) v.x[i] = kNaN;
        for (std::size_t i = 3; i < v.y.size(); i += 11) v.y[i] = kNaN;
        all.push_back(v);
    }
    {
        Survey v = survey("all coordinates NaN", 20, 8, 0, 0);
        for (double &x : v.x) x = kNaN;
        all.push_back(v);
    }
    {
        Survey v = survey("zero-weight locations", 600, 9, 0, 0);
        for (std::size_t i = 0; i < v.x.size(); i += 3) v.p1[i] = 0.0;
        for (std::size_t i = 1; i < v.x.size(); i += 4) v.p2[i] = -0.0;
        all.push_back(v);
    }
    all.push_back(survey("n = 0", 0, 10, 0, 0));
    all.push_back(survey("n = 1", 1, 11, 0, 0));
    all.push_back(survey("n = 2", 2, 12, 0, 0));
    all.push_back(survey("n = 2, one location", 2, 13, 1, 1));
    return all;
}

std::vector<Options> forms() {
    std::vector<Options> all;
    all.push_back(Options());
    Options o;
    o.form = Options::Form::kSingleTree;
    all.push_back(o);
    o.form = Options::Form::kBanded;
    for (int band : {1, 5, 64}) {
        o.band_ranks = band;
        all.push_back(o);
    }
    return all;
}

std::string describe(const sweep::Batched &plan, const Options &o) {
    return std::string(plan.target_name()) + " " + std::to_string(plan.lanes()) + " lanes, " +
           (plan.banded() ? "banded, " + std::to_string(plan.bands()) + " bands" : "single tree") +
           (o.band_ranks > 0 ? " of " + std::to_string(o.band_ranks) + " ranks" : "");
}

TEST(Batched, EveryLaneIsEvaluateBitForBit) {
    sweep::Serial serial;
    for (const Survey &v : surveys()) {
        const int n = static_cast<int>(v.x.size());
        const Batch b = draw(v, sweep::kMaxLanes, 100 + n);
        const std::vector<Stat> want = reference(v, b);
        for (const Options &o : forms()) {
            const sweep::Batched plan(v.x.data(), v.y.data(), n, serial, o);
            int by_evaluate = -1;
            expect_lanes(batched(plan, v, b, plan.lanes(), serial, &by_evaluate), want,
                         v.what + ", " + describe(plan, o));
            // Proportions and their exchanges: every lane in the batch's own sums.
            EXPECT_EQ(by_evaluate, 0) << v.what << ", " << describe(plan, o);
        }
    }
}

// Every instruction set this CPU runs, at each of its lane counts, and every
// count of exchanges up to the lanes: the same bits.
TEST(Batched, EveryTargetAndLaneCount) {
    sweep::Serial serial;
    const Survey surveys_here[] = {survey("random", 2500, 21, 0, 0),
                                   survey("few x, many y", 2000, 22, 5, 0), grid(30)};
    const Options::Target targets[] = {Options::Target::kBaseline, Options::Target::kAvx2,
                                       Options::Target::kAvx512};
    for (const Survey &v : surveys_here) {
        const int n = static_cast<int>(v.x.size());
        const Batch b = draw(v, sweep::kMaxLanes, 7);
        const std::vector<Stat> want = reference(v, b);
        for (Options::Target target : targets) {
            if (!sweep::Batched::runs_here(target)) continue;
            for (int lanes : {2, 4, 8}) {
                for (Options::Form form : {Options::Form::kBanded, Options::Form::kSingleTree}) {
                    Options o;
                    o.target = target;
                    o.lanes = lanes;
                    o.form = form;
                    o.band_ranks = 50;
                    std::unique_ptr<sweep::Batched> plan;
                    try {
                        plan.reset(new sweep::Batched(v.x.data(), v.y.data(), n, serial, o));
                    } catch (const std::invalid_argument &) {
                        continue;  // no kernels of that width for this target
                    }
                    for (int count = 1; count <= plan->lanes(); ++count) {
                        const std::vector<Stat> got = batched(*plan, v, b, count, serial);
                        ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
                        expect_lanes(got, want,
                                     v.what + ", " + describe(*plan, o) + ", " +
                                         std::to_string(count) + " exchanges");
                    }
                }
            }
        }
    }
}

TEST(Batched, EveryThreadCountAndBandSizeGivesTheSameBits) {
    const Survey cases[] = {survey("random", 30000, 31, 0, 0), survey("few x", 20000, 32, 40, 0),
                            grid(120)};
    for (const Survey &v : cases) {
        const int n = static_cast<int>(v.x.size());
        const Batch b = draw(v, sweep::kMaxLanes, 9);
        const std::vector<Stat> want = reference(v, b);
        for (int threads : {1, 2, 3, 7}) {
            Team team(threads);
            for (int band : {0, 3, 200}) {
                for (Options::Form form : {Options::Form::kAuto, Options::Form::kBanded}) {
                    Options o;
                    o.band_ranks = band;
                    o.form = form;
                    const sweep::Batched plan(v.x.data(), v.y.data(), n, team, o);
                    expect_lanes(
                        batched(plan, v, b, plan.lanes(), team), want,
                        v.what + ", " + std::to_string(threads) + " threads, " + describe(plan, o));
                }
            }
        }
    }
}

// A survey large enough for the plan to sort and band it in blocks on
// several threads, with columns that span bands: the bits of one thread's.
TEST(Batched, APlanMadeInBlocksGivesTheSameBits) {
    const Survey v = survey("many x in blocks", 140000, 33, 5000, 0);
    const int n = static_cast<int>(v.x.size());
    const Batch b = draw(v, sweep::kMaxLanes, 10);
    const std::vector<Stat> want = reference(v, b);
    for (int threads : {1, 3}) {
        Team team(threads);
        for (int band : {0, 200}) {
            Options o;
            o.band_ranks = band;
            const sweep::Batched plan(v.x.data(), v.y.data(), n, team, o);
            expect_lanes(batched(plan, v, b, plan.lanes(), team), want,
                         std::to_string(threads) + " threads, " + describe(plan, o));
        }
    }
}

// Both populations' fixed-point totals just above 2^63 units, where a
// difference of nearly a whole population is ambiguous modulo 2^64. Each
// population has, in units of 2^-62, one weight of 2^61 and 2400 of 4 mod 8,
// with 6 more locations of zero weight: 4808 locations and totals of
// 2^66 - 4808 units, so the scale comes out at 2^59, where each small weight
// is an exact half and rounds up: 2^63 + 599 units. Apart: population 1 in
// x < 0.49, population 2 in x >= 0.5. Light: population 2 has weights of
// 2^-20 instead, so that a difference of all of population 1 (above 2^63
// units) is determined, though not as a signed 64-bit value. `left` more
// locations of zero weight, left of all others, put the divide in a later
// part of a plan for several threads; as many more small weights in each
// population keep the totals above 2^63 units (by 599 + left / 8), since
// the scale leaves room for a rounding at every location.
Survey heavy(bool apart, bool light, int left = 0) {
    const int small = 2400 + left, zeros = 6, n = 2 * (small + 1) + zeros + left;
    __extension__ typedef unsigned __int128 u128;
    const u128 rest = (u128{1} << 66) - (u128{1} << 61) - n;
    const std::uint64_t each = (static_cast<std::uint64_t>(rest / small) & ~std::uint64_t{7}) + 4;
    const std::uint64_t last = static_cast<std::uint64_t>(rest - u128{each} * (small - 1));
    Survey v;
    v.what = std::string(light ? "population 1's total" : "totals") + " above 2^63 units, " +
             (apart ? "the populations apart" : "the populations mixed") +
             (left > 0 ? ", in a later part" : "");
    data::Rng r(46);
    for (int i = 0; i < n - left; ++i) {
        const int pop = i <= small ? 0 : i <= 2 * small + 1 ? 1 : 2;
        const int rank = pop == 0 ? i : i - (small + 1);
        const std::uint64_t units = rank == 0       ? (std::uint64_t{1} << 61)
                                    : rank == small ? last
                                                    : each;
        const double w = pop == 2 ? 0.0 : std::ldexp(static_cast<double>(units), -62);
        // The zero-weight locations stand at the divide, above every other:
        // at each, the quadrant below and to the left holds all of population
        // 1 and none of population 2.
        v.x.push_back(pop == 2 ? 0.495
                      : apart  ? (pop == 0 ? 0.0 : 0.5) + 0.49 * r.uniform()
                               : r.uniform());
        v.y.push_back(pop == 2 ? 2.0 : r.uniform());
        v.p1.push_back(pop == 0 ? w : 0.0);
        v.p2.push_back(pop == 1 ? (light ? 0x1p-20 : w) : 0.0);
    }
    for (int i = 0; i < left; ++i) {
        v.x.push_back(-1.0 - r.uniform());
        v.y.push_back(r.uniform());
        v.p1.push_back(0.0);
        v.p2.push_back(0.0);
    }
    return v;
}

// A Parallel of four threads that runs the parts on the calling thread,
// the last first: each part of a plan for four threads has its own sums,
// and in the banded form the last slot takes every band.
class Reversed final : public sweep::Parallel {
  public:
    int threads() const override { return 4; }
    void run(int parts, sweep::PartFunction f) override {
        for (int p = parts - 1; p >= 0 && !stopping(); --p) f(p);
    }
};

// Weights the batch cannot carry exactly go to evaluate(), lane by lane.
TEST(Batched, LanesItCannotCarryGoToEvaluate) {
    sweep::Serial serial;
    Reversed reversed;
    struct Row {
        Survey v;
        int lanes;                            // exchanges drawn (0: the observed one, one that
                                              // exchanges location 0 alone, and no exchange)
        int expected;                         // of them handed to evaluate() (-1: all)
        sweep::Parallel *parallel = nullptr;  // nullptr: serial
    };
    std::vector<Row> rows;
    {
        // Exchanging location 0 empties population 1: S = 0, NaN weights.
        Survey v = survey("an exchange that empties population 1", 50, 41, 0, 0);
        for (double &p : v.p1) p = 0.0;
        v.p1[0] = 1.0;
        v.p2[0] = 0.0;
        rows.push_back({v, 0, 1});
    }
    {
        Survey v = survey("a negative weight", 60, 42, 0, 0);
        v.p2[5] = -v.p2[5];
        rows.push_back({v, 4, -1});
    }
    {
        Survey v = survey("an infinite weight", 60, 43, 0, 0);
        v.p1[7] = std::numeric_limits<double>::infinity();
        rows.push_back({v, 4, -1});
    }
    {
        // In population 2 alone, in the observed lane and in every lane
        // that leaves location 9 where it is.
        Survey v = survey("a NaN weight in population 2", 60, 45, 0, 0);
        v.p2[9] = kNaN;
        rows.push_back({v, 4, -1});
    }
    {
        Survey v = survey("weights beyond 2^400", 60, 44, 0, 0);
        for (double &p : v.p1) p = p * 0x1p+420;
        for (double &p : v.p2) p = p * 0x1p+420;
        rows.push_back({v, 4, -1});
    }
    {
        // The observed lane; the exchanges divide perm1 by its total,
        // which brings its weights back near 1.
        Survey v = survey("weights below 2^-400", 60, 44, 0, 0);
        for (double &p : v.p1) p = p * 0x1p-420;
        for (double &p : v.p2) p = p * 0x1p-420;
        rows.push_back({v, 4, 1});
    }
    rows.push_back({heavy(false, false), 1, 0});
    rows.push_back({heavy(true, false), 1, 1});
    rows.push_back({heavy(true, true), 1, 0});
    rows.push_back({heavy(true, false, 4000), 1, 1, &reversed});
    for (const Row &row : rows) {
        const Survey &v = row.v;
        const int n = static_cast<int>(v.x.size());
        Batch b = draw(v, row.lanes, 5);
        if (row.lanes == 0) {
            // Lane 1 exchanges location 0 alone.
            b = draw(v, 1, 5);
            add_exchange(
                v,
                [&] {
                    std::vector<double> u(n, 0.25);
                    u[0] = 0.75;
                    return u;
                }(),
                &b);
            add_exchange(v, std::vector<double>(n, 0.25), &b);
        }
        const std::vector<Stat> want = reference(v, b);
        sweep::Parallel &parallel = row.parallel != nullptr ? *row.parallel : serial;
        for (const Options &o : forms()) {
            const sweep::Batched plan(v.x.data(), v.y.data(), n, parallel, o);
            // Every target has at least two lanes: the exchanges that matter
            // come first.
            const int count = std::min(static_cast<int>(b.s.size()), plan.lanes());
            int by_evaluate = -1;
            expect_lanes(batched(plan, v, b, count, parallel, &by_evaluate), want,
                         v.what + ", " + describe(plan, o));
            EXPECT_EQ(by_evaluate, row.expected < 0 ? count : row.expected) << v.what;
        }
    }
}

// The 192-bit sum of squares across its 64-bit words, by construction: three
// locations tied at one point, population 1's weights D units of 2^-62 in
// all and population 2 empty, so every orientation of the group has the
// difference D, counted 3 times: 12 squares of D, D^2 = H 2^64 + L. With
// H = (2^62 - 1) / 3, 12 H = 2^64 - 4, and with L >= 2^64 / 3 the twelve
// low words carry at least 4 into the middle word: the sum of the middle
// words reaches 2^64 and must carry into the top word. D is the least
// integer with D^2 >= H 2^64 + 2^64 / 3 (below 2^63, and D^2 < (H + 1) 2^64
// since consecutive squares lie 2D + 1 < 2^64 apart); the scale is 2^-62
// (the largest weight near 1.15, a reference unit of 2^-61, the truncated
// total near 2^61.2).
TEST(Batched, TheSumOfSquaresCarriesBetweenItsWords) {
    __extension__ typedef unsigned __int128 u128;
    const u128 H = ((u128{1} << 62) - 1) / 3;
    const u128 lowest = (H << 64) + ((u128{1} << 64) / 3);
    std::uint64_t d = static_cast<std::uint64_t>(std::sqrt(static_cast<long double>(lowest)));
    while (u128{d} * d < lowest) ++d;  // the root's last unit, exactly
    while (u128{d - 1} * (d - 1) >= lowest) --d;
    ASSERT_EQ(static_cast<std::uint64_t>((u128{d} * d) >> 64), static_cast<std::uint64_t>(H));
    Survey v;
    v.what = "a sum of squares that carries into its top word";
    v.x = {0.0, 0.0, 0.0};
    v.y = {0.0, 0.0, 0.0};
    // D in two exact doubles: its bits above 2^11 and below.
    v.p1 = {std::ldexp(static_cast<double>(d & ~std::uint64_t{0x7FF}), -62),
            std::ldexp(static_cast<double>(d & 0x7FF), -62), 0.0};
    v.p2 = {0.0, 0.0, 0.0};
    const Batch b = draw(v, 1, 1);
    const std::vector<Stat> want = reference(v, b);
    sweep::Serial serial;
    for (const Options &o : forms()) {
        const sweep::Batched plan(v.x.data(), v.y.data(), 3, serial, o);
        int by_evaluate = -1;
        expect_lanes(batched(plan, v, b, 1, serial, &by_evaluate), want,
                     v.what + ", " + describe(plan, o));
        EXPECT_EQ(by_evaluate, 0) << describe(plan, o);
    }
}

// A Parallel that asks to stop in the given run: after its first part, or,
// inside, as the first part starts (as a pool's stop request may reach a
// part already running).
class StopsPartWay final : public sweep::Parallel {
  public:
    StopsPartWay(int run, bool inside) : stop_at_(run), inside_(inside) {}
    int threads() const override { return 3; }
    void run(int parts, sweep::PartFunction f) override {
        for (int p = 0; p < parts && (p == 0 || !stopping()); ++p) {
            if (runs_ == stop_at_ && inside_) stop();
            f(p);
            if (runs_ == stop_at_) stop();
        }
        ++runs_;
    }
    int runs() const { return runs_; }

  private:
    int stop_at_, runs_ = 0;
    bool inside_;
};

// A Parallel on the calling thread that never stops and counts, in each
// run of parts, the stop questions asked while it runs: the fewest of any
// run since `fewest` was reset.
class CountsQuestions final : public sweep::Parallel {
  public:
    int threads() const override { return 1; }
    void run(int parts, sweep::PartFunction f) override {
        questions_ = 0;
        for (int p = 0; p < parts; ++p) f(p);
        fewest = std::min(fewest, questions_);
    }
    bool stopping() const override {
        ++questions_;
        return false;
    }
    int fewest = 1 << 30;

  private:
    mutable int questions_ = 0;
};

// Every stage's parts ask about a stop as they go, at least once every 2^16
// locations, so a stop (Ctrl-C) is heard inside a long part rather than at
// its end.
TEST(Batched, LongPartsAskAboutAStopAsTheyGo) {
    const int n = 1 << 18;
    const Survey v = survey("random", n, 52, 0, 0);
    const Batch b = draw(v, sweep::kMaxLanes, 4);
    for (Options::Form form : {Options::Form::kSingleTree, Options::Form::kBanded}) {
        Options o;
        o.form = form;
        CountsQuestions counting;
        const sweep::Batched plan(v.x.data(), v.y.data(), n, counting, o);
        counting.fewest = 1 << 30;
        batched(plan, v, b, plan.lanes(), counting);
        EXPECT_GE(counting.fewest, n >> 16) << describe(plan, o);
    }
}

// The footprint of a survey's shape, before any plan: the form the plan
// then takes, and at least the bytes it and its scratches hold; exactly
// those where no column spans bands (the runs of columns across bands are
// bounded, not counted). The memory check relies on it.
TEST(Batched, TheFootprintOfASurveysShapeIsWhatItsPlanHolds) {
    auto distinct = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
    };
    struct Row {
        Survey v;
        int band;
        bool exact;
    };
    const Row rows[] = {{survey("random", 20000, 61, 0, 0), 0, true},
                        {survey("random", 20000, 61, 0, 0), 300, true},
                        {grid(90), 0, true},
                        {grid(90), 20, false},
                        {survey("few x", 5000, 62, 30, 0), 100, false}};
    for (const Row &row : rows) {
        const int n = static_cast<int>(row.v.x.size());
        Options o;
        o.band_ranks = row.band;
        sweep::Serial serial;
        const sweep::Batched plan(row.v.x.data(), row.v.y.data(), n, serial, o);
        for (int threads : {1, 4, 15}) {
            const sweep::BatchFootprint f =
                sweep::Batched::footprint(n, distinct(row.v.x), distinct(row.v.y), threads, o);
            const std::string what =
                row.v.what + ", " + describe(plan, o) + ", " + std::to_string(threads) + " threads";
            EXPECT_EQ(f.banded, plan.banded()) << what;
            EXPECT_EQ(f.lanes, plan.lanes()) << what;
            if (row.exact) {
                EXPECT_EQ(f.plan, plan.plan_bytes()) << what;
                EXPECT_EQ(f.scratch_one, plan.scratch_bytes(1)) << what;
                EXPECT_EQ(f.scratch_all, plan.scratch_bytes(threads)) << what;
            } else {
                EXPECT_GE(f.plan, plan.plan_bytes()) << what;
                EXPECT_GE(f.scratch_one, plan.scratch_bytes(1)) << what;
                EXPECT_GE(f.scratch_all, plan.scratch_bytes(threads)) << what;
            }
            // Making it holds the sort's workspace besides the plan's first arrays.
            EXPECT_GT(f.making, sweep::workspace_bytes(n)) << what;
        }
    }
}

TEST(Batched, StopReturnsEarly) {
    const Survey v = survey("random", 40000, 51, 0, 0);
    const int n = static_cast<int>(v.x.size());
    const Batch b = draw(v, sweep::kMaxLanes, 3);
    int runs_to_finish = 0;
    {
        StopsPartWay never(-1, false);
        const sweep::Batched plan(v.x.data(), v.y.data(), n, never);
        batched(plan, v, b, plan.lanes(), never);
        runs_to_finish = never.runs();
    }
    ASSERT_GT(runs_to_finish, 1);
    for (bool inside : {false, true}) {
        for (int at = 0; at < runs_to_finish; ++at) {
            StopsPartWay stopping(at, inside);
            const sweep::Batched plan(v.x.data(), v.y.data(), n, stopping);
            batched(plan, v, b, plan.lanes(), stopping);
            EXPECT_EQ(stopping.runs(), at + 1) << "stopped in run " << at << ", inside: " << inside;
        }
    }
    // Asked to stop before it starts, on a team.
    Team team(4);
    const sweep::Batched plan(v.x.data(), v.y.data(), n, team);
    team.stop();
    batched(plan, v, b, plan.lanes(), team);
}

}  // namespace
