// exchange.h: one random exchange of two populations' proportions, location
// by location, followed by renormalisation. permuteobs_ (permute.cpp) and
// the sweep library (sweep/draws.cpp, sweep/threads/rounds.cpp) both run this one body, so that
// from the same seed they exchange the same locations, get the same bits and leave R's generator in
// the same state. The caller brackets the call with the generator's start and end
// (GetRNGstate/PutRNGstate or their wrappers).
#ifndef MORVANE_RANDOM_EXCHANGE_H
#define MORVANE_RANDOM_EXCHANGE_H

#include "../internal.h"

namespace morvane {

// The divisors of one exchange: perm1 = first / s, perm2 = second / t.
struct Divisors {
    double s, t;
};

// The two values of one location, population 1's first.
struct Pair {
    double first, second;
};

// What an exchange puts at a location before the division: prop1[i] and
// prop2[i] as they are, or exchanged.
inline Pair exchanged_pair(double a, double b, bool exchanged) {
    return exchanged ? Pair{b, a} : Pair{a, b};
}

// The renormalisation of one location's pair: perm1[i] and perm2[i].
inline Pair renormalised(Pair p, const Divisors &d) { return {p.first / d.s, p.second / d.t}; }

// The weights an exchange gives a location, perm1[i] and perm2[i], from
// prop1[i], prop2[i], whether it exchanges them, and the divisors: for the
// sweep library, which keeps only the exchanged locations and the divisors.
inline Pair exchanged_weights(double a, double b, bool exchanged, const Divisors &d) {
    return renormalised(exchanged_pair(a, b, exchanged), d);
}

// Draws one exchange: exactly one deviate per location, in index order,
// whether or not it exchanges (u > 0.5 exchanges; 0.5 itself keeps the
// pair), telling mark(i, exchanged) for each location; then the divisors.
// second(i) gives the value that went to population 2 at location i, read
// only after every location is marked. draw() returns one uniform deviate
// from R's generator. exchange_populations() below writes the two arrays;
// the sweep library keeps only the exchanged locations and the divisors.
template <class Draw, class Mark, class Second>
inline Divisors draw_exchange(const double *prop1, const double *prop2, int n, Draw draw, Mark mark,
                              Second second) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = draw();
        const bool exchanged = u > 0.5;
        // A select of the array, not a branch: half the locations
        // exchange, at random, which no branch predictor can follow.
        const double *const from[2] = {prop1, prop2};
        const double first = from[exchanged][i];
        mark(i, exchanged);  // may overwrite prop1[i], prop2[i]
        s = s + first;
    }
    // perm1 is divided by S, its own total. The two arrays hold 2
    // together, so T = 2 - S is perm2's total without a second sum, up
    // to three errors: S's rounding (each of its n - 1 additions in index
    // order rounds a partial sum below 2, by at most 2^-53) and each
    // input's own deviation from a total of 1 (morvane_'s proportions: a
    // total in index order, one division per location; at most about
    // n * 2^-53 each); together below n * 2^-51, and the subtraction
    // itself is exact for S in [1, 4]. Divided by T this is perm2's
    // relative error, and as a cumulative sum of perm2 is at most 1, also
    // the absolute error it adds to a cumulative difference: below
    // n * 2^-51 / T. For |T| >= 2^-2 that is at most n * 2^-49, the
    // documented rounding budget of one difference (R/p_value.R; the
    // cumulative sums and perm1's division add at most about n * 2^-51),
    // an eighth of the p-values' tie allowance n * 2^-46. There T is kept,
    // so ordinary surveys keep their bits: an exchange gets S above 1.75
    // only when it puts most of both populations into perm1.
    //
    // Below 2^-2 the error grows as 1 / T: when nearly all of both
    // populations' mass goes to perm1, T keeps few correct bits, rounds
    // to 0 or comes out negative, although perm2 still holds mass. There
    // perm2 is divided by its own total, summed in index order, whose
    // relative error is below n * 2^-53 whatever the total. A perm2 with
    // no mass at all gives 0 / 0, NaN, as an empty perm1 does (S = 0):
    // that permutation has no defined statistic. A NaN or infinite T
    // fails the test and is kept.
    double t = 2.0 - s;
    const double kDirectBelow = 0x1p-2;  // 0.25
    if (t < kDirectBelow && t > -kDirectBelow) {
        t = 0.0;
        for (int i = 0; i < n; ++i) {
            t = t + second(i);
        }
    }
    return {s, t};
}

// One exchange into perm1 and perm2 (n each). Both inputs are read before
// either output is written, so perm1, perm2 may be prop1, prop2.
template <class Draw>
inline void exchange_populations(const double *prop1, const double *prop2, int n, double *perm1,
                                 double *perm2, Draw draw) {
    if (n <= 0) return;
    const Divisors d = draw_exchange(
        prop1, prop2, n, draw,
        [&](int i, bool exchanged) {
            const Pair p = exchanged_pair(prop1[i], prop2[i], exchanged);
            perm1[i] = p.first;
            perm2[i] = p.second;
        },
        [&](int i) { return perm2[i]; });
    for (int i = 0; i < n; ++i) {
        const Pair w = renormalised({perm1[i], perm2[i]}, d);
        perm1[i] = w.first;
        perm2[i] = w.second;
    }
}

}  // namespace morvane

#endif
