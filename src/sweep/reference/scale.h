// scale.h: the scale of the sweep's fixed point, shared by the reference
// sweep (evaluate.cpp) and the batched sweep (batch/evaluate.cpp), which must
// choose it identically to give the same bits: the range of largest weights
// the fixed point takes, the reference unit at which weights are truncated
// to choose the scale, and the scale's exponent from the truncated totals.
#ifndef MORVANE_SWEEP_REFERENCE_SCALE_H
#define MORVANE_SWEEP_REFERENCE_SCALE_H

#include <cmath>
#include <cstdint>

#include "../../internal.h"
#include "wide_sums.h"

namespace morvane::sweep::scale {

// Weights whose largest value lies in [2^-400, 2^400] keep the scales, the
// squares of the differences and the statistics in the normal range, or so
// far from its lower end that an underflow, in the pair loop or here, moves
// the root mean square difference by less than 2^-530, far inside the bound.
// Others (and all-zero weights are fine: largest 0) go to the pair loop.
constexpr double kLargestWeight = 0x1p+400;
constexpr double kSmallestWeight = 0x1p-400;

inline bool in_range(double largest) {
    return largest == 0.0 || (largest >= kSmallestWeight && largest <= kLargestWeight);
}

// The exponent s of the reference unit 2^-s at which the weights are
// truncated to choose the scale: fine enough for the largest weight
// (largest < 2^(62 - s)). largest > 0.
inline int reference_unit(double largest) {
    int k;
    std::frexp(largest, &k);  // largest < 2^k
    return 62 - k;
}

// a += lo + hi * 2^64, modulo 2^128.
inline void add128(wide::U128 &a, std::uint64_t lo, std::uint64_t hi) {
    a.lo += lo;
    a.hi += hi + (a.lo < lo ? 1 : 0);
}

// The scale of the fixed point: the exponent e of the weights' unit 2^-e,
// from the two populations' totals t1, t2 of the weights truncated at the
// reference unit 2^-s, and n. The largest e for which no total of either
// population can reach 2^64: each population's total lies below
// (its truncated total + n) * 2^-s, and e makes that bound at most 2^63, so
// the rounded weights, up to n/2 units above, total below 2^64. Integer sums
// make the choice independent of the order of the locations.
inline int exponent(int s, wide::U128 t1, wide::U128 t2, int n) {
    wide::U128 hi = (t1.hi > t2.hi || (t1.hi == t2.hi && t1.lo > t2.lo)) ? t1 : t2;
    add128(hi, static_cast<std::uint64_t>(n), 0);
    // The largest e with hi * 2^(e - s) <= 2^63, where 2^top <= hi < 2^(top + 1).
    const int top = hi.hi != 0 ? 64 + wide::top_bit(hi.hi) : wide::top_bit(hi.lo);
    const bool power_of_two =
        hi.hi != 0 ? (hi.lo == 0 && (hi.hi & (hi.hi - 1)) == 0) : (hi.lo & (hi.lo - 1)) == 0;
    return s + 63 - top - (power_of_two ? 0 : 1);
}

}  // namespace morvane::sweep::scale

#endif  // MORVANE_SWEEP_REFERENCE_SCALE_H
