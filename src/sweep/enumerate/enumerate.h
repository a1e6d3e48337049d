// enumerate.h: the exact test's enumeration: every one of the 2^n exchange
// patterns of n locations, evaluated on the threads of one call. Pattern j
// exchanges location i when bit i of j is set; its weights come from an
// Exchange (the library's exchange by default: random/exchange.h's body and
// its renormalisation), its statistics from teststat_'s kernel
// (average_orientations), so a pattern gets the bits a random run that drew
// it gives it. A pattern whose weights hold a NaN (a population left empty,
// 0 / 0) has no statistics: NaN for both.
//
// Two forms. enumerate_values() keeps both statistics of every pattern, by
// pattern index, so the bits do not depend on the thread count.
// enumerate_counts() keeps, for each statistic and each tail, only the
// number of patterns as extreme as the observed values, counted as
// R/p_value.R counts them (Thresholds), for surveys whose 2^n values would
// not fit in memory: it visits the patterns in Gray-code order, one location
// changing per step, keeps the cumulative sums exactly in fixed point and
// evaluates each pattern from them in O(n) within a proven bound of
// teststat_'s result (enumerate.cpp derives it); a pattern the bound leaves
// too close to a threshold is evaluated again by the kernel. The counts are
// those the kept values would give.
#ifndef MORVANE_SWEEP_ENUMERATE_H
#define MORVANE_SWEEP_ENUMERATE_H

#include <cstdint>

#include "../threads/runs.h"

namespace morvane::sweep::enumerate {

// The survey as the library tests it: the coordinates morvane_ rescales and
// the proportions it forms (R/native.R's library_rescaled() and
// library_proportions()), n each.
struct Survey {
    const double *x, *y, *prop1, *prop2;
    int n;
};

// Bounds, for the counting form, on how far the cumulative sums of an
// exchange's two weight arrays lie from A / S and B / T, where A and B are
// the sums of the two exchanged arrays over a quadrant and S, T their
// totals (exact reals): |F1 - A / S| <= first, |F2 - B / T| <= second.
// Infinite where the exchange cannot say (the pattern is then evaluated
// by the kernel).
struct SumErrors {
    double first, second;
};

// An exchange of the two populations, as the enumeration uses it: the
// weights of one pattern, and for the counting form the bounds above given
// S in [s_low, s_high] and T in [t_low, t_high] and `off`, a bound on
// |S + T - 2| (the two proportions' totals' distance from 1 each, which
// every pattern shares). Another exchange (with its own renormalisation)
// is another pair of functions; the enumeration does not change.
struct Exchange {
    void (*weights)(const Survey &survey, std::uint64_t pattern, double *w1, double *w2);
    SumErrors (*errors)(int n, double off, double s_low, double s_high, double t_low,
                        double t_high);
};

// The library's exchange: random/exchange.h's body with pattern's bits for
// its deviates (1 exchanges, 0 keeps), so perm1 / S and perm2 / (2 - S), or
// perm2 / its own total where |2 - S| < 2^-2.
Exchange library_exchange();

// The most locations each form takes: values for 2^26 patterns are 1 GB
// (the R layer keeps values up to fewer, see R/enumerate.R); counts are
// doubles, exact up to 2^53.
constexpr int kMostValueLocations = 26;
constexpr int kMostCountLocations = 50;

// Both statistics of pattern `pattern` by the kernel (NaN and NaN for a
// pattern whose weights hold a NaN); w1, w2 are scratch of n each.
void pattern_statistics(const Survey &survey, const Exchange &exchange, std::uint64_t pattern,
                        double *w1, double *w2, double *sumsq, double *maxdev);

// The patterns first .. first + count - 1 (count >= 1, all below 2^n) into
// sumsq[j - first], maxdev[j - first], on `threads` threads: a run in parts
// of a range each, so that the caller can report progress between them.
// host.interrupted() is asked on the calling thread before the threads
// start and every host.poll_interval(); on Ctrl-C the threads stop and the
// outputs are incomplete. 1 <= n <= kMostValueLocations.
Status enumerate_values(const Survey &survey, const Exchange &exchange, std::uint64_t first,
                        std::uint64_t count, int threads, Host &host, double *sumsq,
                        double *maxdev);

// The comparisons of R/p_value.R: a pattern counts towards "greater" when
// its value reaches `low` and towards "less" when it is at most `high`, on
// the scale the p-values compare: sqrt(sumsq / n) for sumsq, maxdev itself.
// A pattern with a NaN statistic counts towards all four.
struct Thresholds {
    double sumsq_low, sumsq_high, maxdev_low, maxdev_high;
};

// The thresholds R forms from the observed statistics and the allowance:
// sqrt(sumsq / n) -/+ allowance, maxdev -/+ allowance.
Thresholds thresholds(double sumsq, double maxdev, int n, double allowance);

// The four comparisons of one pattern's statistics: bit 0 sumsq greater,
// 1 sumsq less, 2 maxdev greater, 3 maxdev less.
unsigned extreme_flags(double sumsq, double maxdev, int n, const Thresholds &th);

// The counting form's estimate of one pattern, from its fixed-point state:
// r = sqrt(sumsq / n) and maxdev, each within its bound of the kernel's
// value (enumerate.cpp derives them). estimate() gives it for a pattern
// (the tests hold it to the kernel); false where no bound holds, and for a
// pattern that leaves a population empty: those go to the kernel.
struct Estimate {
    double rms, maxdev, rms_bound, maxdev_bound;
};
bool estimate(const Survey &survey, const Exchange &exchange, std::uint64_t pattern, Estimate *out);

struct Counts {
    // Patterns as extreme, [statistic][tail]: sumsq then maxdev, greater
    // then less.
    double extreme[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    double undefined = 0.0;   // patterns with NaN statistics
    double recomputed = 0.0;  // patterns the bound left to the kernel
};

// The counts over the patterns at ranks first .. first + count - 1 of the
// Gray code (rank r is pattern r ^ (r >> 1); every range of ranks is a set
// of patterns, and ranges that cover 0 .. 2^n - 1 cover every pattern once),
// on `threads` threads; Ctrl-C as enumerate_values().
// 1 <= n <= kMostCountLocations.
Status enumerate_counts(const Survey &survey, const Exchange &exchange, const Thresholds &th,
                        std::uint64_t first, std::uint64_t count, int threads, Host &host,
                        Counts *counts);

}  // namespace morvane::sweep::enumerate

#endif  // MORVANE_SWEEP_ENUMERATE_H
