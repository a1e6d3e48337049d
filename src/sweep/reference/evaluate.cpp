// evaluate.cpp: one evaluation of both statistics by the sweep, or by
// teststat_'s pair loop for the weights the fixed point cannot hold.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "../../test/quadrant_kernels.h"
#include "../sweep.h"
#include "scale.h"
#include "wide_sums.h"

namespace morvane::sweep {

namespace {

using wide::Sum192;
using wide::U128;

inline void add(TwoPopulations &s, const TwoPopulations &v) {
    s.a += v.a;
    s.b += v.b;
}
inline TwoPopulations operator+(TwoPopulations p, const TwoPopulations &q) {
    return {p.a + q.a, p.b + q.b};
}
inline TwoPopulations operator-(TwoPopulations p, const TwoPopulations &q) {
    return {p.a - q.a, p.b - q.b};
}

inline std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// The Fenwick tree over y ranks 1 .. ranks: tree[r] holds the total of the
// ranks (r - lowbit(r), r].
inline void tree_add(TwoPopulations *tree, int ranks, int r, const TwoPopulations &v) {
    for (; r <= ranks; r += r & -r) add(tree[r], v);
}
inline TwoPopulations tree_prefix(const TwoPopulations *tree, int r) {
    TwoPopulations s{0, 0};
    for (; r > 0; r -= r & -r) add(s, tree[r]);
    return s;
}

// The sweep. For every group of locations with equal (x, y) it hands
// visit(k, count, Q) the two populations' cumulative sums Q[o] of the four
// orientations o (as teststat_ orders them: x <= and y <=, x <= and y >=,
// x >= and y >=, x >= and y <=), where k is the group's first sweep position
// and count its size. The weights are plan.q, in sweep order.
//
// One pass in ascending x inserts each group of equal x into the tree before
// any of its points is queried, so a query at y rank r returns
// P = sum over x_j <= x_i, y_j <= y_i (inclusive: ties count each other). The
// other orientations follow by inclusion and exclusion, exact because every
// sum is an integer (modulo 2^64, and each true value is below 2^64):
//   A  = sum x_j <= x_i         A' = sum x_j < x_i      (totals of the columns)
//   B  = sum y_j <= y_i         B' = sum y_j < y_i      (below[r], below[r-1])
//   Lx = sum x_j = x_i, y_j <= y_i   (running within the column)
//   Ly = sum y_j = y_i, x_j <= x_i   (row[r] after the column is in)
//   E  = sum x_j = x_i, y_j = y_i    (the group itself)
//   x <= and y >=:  A - (P - Ly)
//   x >= and y <=:  B - (P - Lx)
//   x >= and y >=:  T - A' - B' + (P - Lx - Ly + E)
template <class Visit>
void sweep(const Plan &plan, Visit &visit) {
    const int m = plan.m;
    const int ranks = plan.ranks;
    const TwoPopulations *q = plan.q;
    const std::int32_t *yrank = plan.yrank;
    const std::uint8_t *mark = plan.mark;
    TwoPopulations *tree = plan.tree;
    TwoPopulations *row = plan.row;
    TwoPopulations *below = plan.below;
    const std::size_t slots = static_cast<std::size_t>(ranks) + 1;
    std::memset(tree, 0, sizeof(TwoPopulations) * slots);
    std::memset(row, 0, sizeof(TwoPopulations) * slots);
    std::memset(below, 0, sizeof(TwoPopulations) * slots);
    for (int k = 0; k < m; ++k) add(below[yrank[k]], q[k]);
    for (int r = 1; r <= ranks; ++r) add(below[r], below[r - 1]);
    const TwoPopulations total = below[ranks];

    TwoPopulations before{0, 0};  // A': the columns already passed
    int k = 0;
    while (k < m) {
        int end = k + 1;
        while ((mark[end] & kNewColumn) == 0) ++end;
        TwoPopulations upto = before;  // A
        for (int j = k; j < end; ++j) {
            tree_add(tree, ranks, yrank[j], q[j]);
            add(row[yrank[j]], q[j]);
            add(upto, q[j]);
        }
        TwoPopulations within{0, 0};  // Lx
        for (int j = k; j < end;) {
            int next = j + 1;
            while ((mark[next] & kNewPoint) == 0) ++next;
            TwoPopulations point{0, 0};  // E
            for (int t = j; t < next; ++t) add(point, q[t]);
            add(within, point);
            const int r = yrank[j];
            const TwoPopulations p = tree_prefix(tree, r);
            const TwoPopulations ly = row[r];
            const TwoPopulations quadrant[4] = {
                p, upto - p + ly, total - before - below[r - 1] + p - within - ly + point,
                below[r] - p + within};
            visit(j, next - j, quadrant);
            j = next;
        }
        before = upto;
        k = end;
    }
}

// The scale of the fixed point (scale.h): the exponent e of the weights'
// unit 2^-e, from the weights truncated at the reference unit.
int scale_exponent(const Plan &plan, double wmax) {
    const int s = scale::reference_unit(wmax);
    const double unit = std::ldexp(1.0, s);
    U128 t[2] = {{0, 0}, {0, 0}};
    for (int j = 0; j < plan.m; ++j) {
        const double w[2] = {plan.w[j].a, plan.w[j].b};
        for (int p = 0; p < 2; ++p) {
            if (!(w[p] <= DBL_MAX)) continue;  // NaN or +Inf: not in the fixed point
            scale::add128(t[p], static_cast<std::uint64_t>(w[p] * unit), 0);
        }
    }
    return scale::exponent(s, t[0], t[1], plan.n);
}

// w * 2^e rounded to the nearest integer (halves up): w * 2^e is exact, and
// below 2^63 for the scales chosen above.
inline std::uint64_t fixed(double w, double scale) {
    const double v = w * scale;
    std::uint64_t q = static_cast<std::uint64_t>(v);
    if (v - static_cast<double>(q) >= 0.5) ++q;
    return q;
}

// The exact sums of one evaluation: of the squared differences over
// locations and orientations, and of the four orientations' largest
// differences, in units of 2^-2e and 2^-e.
struct Totals {
    Sum192 squares;
    std::uint64_t largest[4] = {0, 0, 0, 0};
    bool nan[4] = {false, false, false, false};
    bool inf[4] = {false, false, false, false};

    void add_difference(int o, std::uint64_t d, int count) {
        if (d > largest[o]) largest[o] = d;
        const U128 sq = wide::mul_wide(d, d);
        for (int c = 0; c < count; ++c) squares.add(sq);
    }

    // teststat_ averages 0.25 * sum and 0.25 * maximum of each orientation:
    // the average of exact sums, rounded once. A NaN difference makes that
    // orientation's sum NaN and is passed over by its maximum; an infinite
    // one makes both infinite; NaN wins in the average.
    void finish(int e, double *sumsq, double *maxdev) const {
        bool any_nan = false, any_inf = false;
        Sum192 top;
        for (int o = 0; o < 4; ++o) {
            any_nan = any_nan || nan[o];
            any_inf = any_inf || inf[o];
            top.add(largest[o]);
        }
        const double infinity = std::numeric_limits<double>::infinity();
        *sumsq = any_nan   ? std::numeric_limits<double>::quiet_NaN()
                 : any_inf ? infinity
                           : wide::to_double(squares, -2 * e - 2);
        *maxdev = any_inf ? infinity : wide::to_double(top, -e - 2);
    }
};

struct AllFinite {
    Totals &totals;
    void operator()(int, int count, const TwoPopulations *quadrant) {
        for (int o = 0; o < 4; ++o)
            totals.add_difference(o, distance(quadrant[o].a, quadrant[o].b), count);
    }
};

// Flags of a point: for orientation o, bit 4o + 0 (+1) when population 1 (2)
// cumulates a NaN weight there, bit 4o + 2 (+3) when it cumulates an
// infinite one. The sweeps that set them count those weights.
struct Flag {
    std::uint16_t *flags;
    int shift;  // 0 for NaN counts, 2 for infinities
    void operator()(int k, int, const TwoPopulations *quadrant) {
        std::uint16_t f = 0;
        for (int o = 0; o < 4; ++o) {
            if (quadrant[o].a != 0) f |= static_cast<std::uint16_t>(1u << (4 * o + shift));
            if (quadrant[o].b != 0) f |= static_cast<std::uint16_t>(2u << (4 * o + shift));
        }
        flags[k] |= f;
    }
};

// The differences where some weights are NaN or infinite, as IEEE arithmetic
// gives them in the pair loop: a cumulative sum with a NaN is NaN, else one
// with an infinity is +Inf; |F1 - F2| is NaN when either is NaN or both are
// infinite, +Inf when one is.
struct SomeNonFinite {
    Totals &totals;
    const std::uint16_t *flags;
    void operator()(int k, int count, const TwoPopulations *quadrant) {
        const unsigned f = flags[k];
        for (int o = 0; o < 4; ++o) {
            const unsigned g = f >> (4 * o);
            const bool nan1 = (g & 1u) != 0, nan2 = (g & 2u) != 0;
            const bool inf1 = (g & 4u) != 0, inf2 = (g & 8u) != 0;
            if (nan1 || nan2 || (inf1 && inf2)) {
                totals.nan[o] = true;
            } else if (inf1 || inf2) {
                totals.inf[o] = true;
            } else {
                totals.add_difference(o, distance(quadrant[o].a, quadrant[o].b), count);
            }
        }
    }
};

// What the weights of the located points hold.
struct Survey {
    double largest = 0.0;  // the largest finite weight
    bool negative = false, nan = false, infinite = false;
};

// Gathers the weights of the located points into sweep order (plan.w) and
// says what they hold.
Survey gather(Plan &plan, const double *w1, const double *w2) {
    Survey s;
    for (int k = 0; k < plan.m; ++k) {
        const int i = plan.order[k];
        plan.w[k] = {w1[i], w2[i]};
        const double both[2] = {w1[i], w2[i]};
        for (double w : both) {
            if (w < 0.0) {
                s.negative = true;  // -Inf included; -0.0 is not negative
            } else if (std::isnan(w)) {
                s.nan = true;
            } else if (w > DBL_MAX) {
                s.infinite = true;
            } else if (w > s.largest) {
                s.largest = w;
            }
        }
    }
    return s;
}

bool in_range(const Survey &s) { return scale::in_range(s.largest); }

// The weights in fixed point (0 for NaN and +Inf).
void load_fixed(Plan &plan, double scale) {
    for (int k = 0; k < plan.m; ++k) {
        const double a = plan.w[k].a, b = plan.w[k].b;
        plan.q[k].a = a <= DBL_MAX ? fixed(a, scale) : 0;
        plan.q[k].b = b <= DBL_MAX ? fixed(b, scale) : 0;
    }
}

// 1 for each weight that select() picks, 0 for the others: the sweep then
// counts them.
template <class Select>
void load_counts(Plan &plan, Select select) {
    for (int k = 0; k < plan.m; ++k) {
        plan.q[k].a = select(plan.w[k].a) ? 1 : 0;
        plan.q[k].b = select(plan.w[k].b) ? 1 : 0;
    }
}

}  // namespace

void evaluate(Plan *plan, const double *x, const double *y, const double *w1, const double *w2,
              double *sumsq, double *maxdev) {
    *sumsq = 0.0;
    *maxdev = 0.0;
    Plan &p = *plan;
    if (p.n <= 0) return;
    const Survey s = gather(p, w1, w2);
    if (s.negative || !in_range(s)) {
        morvane::detail::average_orientations(x, y, w1, w2, p.n, sumsq, maxdev);
        return;
    }
    const int e = s.largest == 0.0 ? 0 : scale_exponent(p, s.largest);
    const double scale = std::ldexp(1.0, e);
    Totals totals;
    if (!s.nan && !s.infinite) {
        load_fixed(p, scale);
        AllFinite visit{totals};
        sweep(p, visit);
    } else {
        std::memset(p.flags, 0, sizeof(std::uint16_t) * static_cast<std::size_t>(p.m));
        if (s.nan) {
            load_counts(p, [](double w) { return std::isnan(w); });
            Flag visit{p.flags, 0};
            sweep(p, visit);
        }
        if (s.infinite) {
            load_counts(p, [](double w) { return w > DBL_MAX; });
            Flag visit{p.flags, 2};
            sweep(p, visit);
        }
        load_fixed(p, scale);
        SomeNonFinite visit{totals, p.flags};
        sweep(p, visit);
    }
    totals.finish(e, sumsq, maxdev);
}

bool differences(Plan *plan, const double *w1, const double *w2, double *out) {
    Plan &p = *plan;
    const Survey s = gather(p, w1, w2);
    if (s.negative || s.nan || s.infinite || !in_range(s)) return false;
    for (int i = 0; i < p.n; ++i) out[i] = 0.0;
    if (p.m == 0) return true;
    const int e = s.largest == 0.0 ? 0 : scale_exponent(p, s.largest);
    load_fixed(p, std::ldexp(1.0, e));
    // The four squares are exact integers in units of 2^-2e and so is their
    // sum; a quarter of it is rounded once, then its square root once
    // (correctly rounded, as IEEE requires of sqrt).
    struct RootMeanSquare {
        const Plan &plan;
        int e;
        double *out;
        void operator()(int k, int count, const TwoPopulations *quadrant) {
            Sum192 squares;
            for (int o = 0; o < 4; ++o) {
                const std::uint64_t d = distance(quadrant[o].a, quadrant[o].b);
                squares.add(wide::mul_wide(d, d));
            }
            const double v = std::sqrt(wide::to_double(squares, -2 * e - 2));
            for (int c = 0; c < count; ++c) out[plan.order[k + c]] = v;
        }
    } visit{p, e, out};
    sweep(p, visit);
    return true;
}

}  // namespace morvane::sweep
