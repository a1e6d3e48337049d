// exchange.cpp: the library's exchange as the enumeration uses it (the
// Exchange of enumerate.h): its weights, and the bounds on their cumulative
// sums that the counting form relies on.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cstdint>
#include <limits>

#include "../../random/exchange.h"
#include "enumerate.h"

namespace morvane::sweep::enumerate {

namespace {

// The exchange body of random/exchange.h, with the pattern's bits for its
// deviates: it asks for one deviate per location, in index order, and
// exchanges at u > 0.5; 1 exchanges, 0 keeps. So the weights are the bits
// of the random exchange that draws this pattern.
void library_weights(const Survey &survey, std::uint64_t pattern, double *w1, double *w2) {
    int i = 0;
    exchange_populations(survey.prop1, survey.prop2, survey.n, w1, w2,
                         [&] { return ((pattern >> i++) & 1u) != 0 ? 1.0 : 0.0; });
}

// Every product that an addition takes is rounded_product()'s (no fused
// multiply-add, on any compiler). u = 2^-53, and gamma(m) = m u / (1 - m u) (the relative error of
// m rounded operations on non-negative values) bounded from above by m u (1 + 2^-20), which holds
// while m u < 2^-21: m below 2^32.
constexpr double kUnit = 0x1p-53;
double gamma(double m) { return rounded_product(rounded_product(m, kUnit), 1.0 + 0x1p-20); }

// The library's renormalisation, for non-negative finite proportions.
// perm1 = first / s, s the total of `first` added in index order: s = S (1 +
// e), |e| <= gamma(n - 1). A cumulative sum F1 of k of its weights rounds
// each quotient and each of k - 1 additions: F1 = (A / s)(1 + f), |f| <=
// gamma(k). So |F1 - A / S| = (A / S) |(1 + f) / (1 + e) - 1| <= (gamma(n) +
// gamma(n - 1)) / (1 - gamma(n - 1)) <= gamma(2n), as A <= S.
//
// perm2 = second / t. Where |2 - s| < 2^-2 (s in (1.75, 2.25), where 2 - s
// is exact) t is second's own total in index order, and the same argument
// gives gamma(2n). Elsewhere t = 2 - s, rounded (by at most u, for t in
// (1, 2]; exact for s >= 1), so |t - T| <= tau = u + gamma(n - 1) S + off,
// with S + T the proportions' grand total, within `off` of 2; and t >= 1/4
// (t <= -1/4 would need s >= 2.25, which the bound refuses). F2 = (B / t)(1
// + f), |f| <= gamma(n), so |F2 - B / T| <= (B / T) |T - t| / t + (B / t)
// gamma(n) <= (tau + gamma(n) T) / t, with t >= max(1/4, T - tau). Where s
// may fall on either side of 1.75, the larger of the two bounds holds.
SumErrors library_errors(int n, double off, double s_low, double s_high, double t_low,
                         double t_high) {
    const double inf = std::numeric_limits<double>::infinity();
    if (!(s_low > 0.0 && t_low > 0.0)) return {inf, inf};
    const double m = n;
    const double own = gamma(2.0 * m);
    // The range of the library's s.
    const double lowest = rounded_product(s_low, 1.0 - gamma(m));
    const double highest = rounded_product(s_high, 1.0 + gamma(m));
    if (!(highest < 2.25)) return {inf, inf};
    double second = 0.0;
    if (highest > 1.75) second = own;  // its own total may be used
    if (lowest <= 1.75) {              // 2 - s may be used
        const double tau = kUnit + rounded_product(gamma(m), s_high) + off;
        const double t = std::max(0.25, t_low - tau);
        second = std::max(second, (tau + rounded_product(gamma(m), t_high)) / t);
    }
    return {own, second};
}

}  // namespace

Exchange library_exchange() { return {library_weights, library_errors}; }

}  // namespace morvane::sweep::enumerate
