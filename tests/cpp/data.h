// data.h: deterministic test data with the values that break careless
// kernels: ties and duplicate locations, NaN and +-Inf coordinates, +-0.0,
// NaN and infinite weights.
#ifndef MORVANE_TESTS_DATA_H
#define MORVANE_TESTS_DATA_H

#include "internal.h"  // no fused multiply-add here either

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "rng.h"

namespace data {

struct Case {
    std::vector<double> x, y, w1, w2;
};

// n random locations with weights that sum to about 1 per population.
inline Case random_case(int n, std::uint64_t seed) {
    Rng r(seed);
    Case c;
    for (int i = 0; i < n; ++i) {
        c.x.push_back(r.uniform());
        c.y.push_back(r.uniform());
        c.w1.push_back(r.uniform() * 2.0 / n);
        c.w2.push_back(r.uniform() * 2.0 / n);
    }
    return c;
}

// Like random_case, with coordinates on a coarse grid (many ties and
// duplicate locations) and, when `edges`, a sprinkling of the edge values.
inline Case edgy_case(int n, std::uint64_t seed, bool edges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double coords[] = {nan, inf, -inf, 0.0, -0.0};
    const double weights[] = {nan, inf, -inf, 0.0, -0.0, 1e308};
    Rng r(seed);
    Case c;
    for (int i = 0; i < n; ++i) {
        c.x.push_back(r.below(4) * 0.25);
        c.y.push_back(r.below(4) * 0.25 - 0.5);
        c.w1.push_back(r.uniform() / n);
        c.w2.push_back(r.uniform() / n);
        if (!edges) continue;
        if (r.below(8) == 0) c.x.back() = coords[r.below(5)];
        if (r.below(8) == 0) c.y.back() = coords[r.below(5)];
        if (r.below(16) == 0) c.w1.back() = weights[r.below(6)];
        if (r.below(16) == 0) c.w2.back() = weights[r.below(6)];
    }
    return c;
}

// A case and its two populations' proportions: each weight over its
// population's total, added in index order.
struct Survey {
    Case c;
    std::vector<double> p1, p2;
};

inline Survey survey(Case c) {
    Survey s{std::move(c), {}, {}};
    double t1 = 0.0, t2 = 0.0;
    for (std::size_t i = 0; i < s.c.w1.size(); ++i) {
        t1 = t1 + s.c.w1[i];
        t2 = t2 + s.c.w2[i];
    }
    for (std::size_t i = 0; i < s.c.w1.size(); ++i) {
        s.p1.push_back(s.c.w1[i] / t1);
        s.p2.push_back(s.c.w2[i] / t2);
    }
    return s;
}

}  // namespace data

#endif  // MORVANE_TESTS_DATA_H
