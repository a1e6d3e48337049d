// sweep.h: the quadrant statistic in O(n log n) per evaluation, private to the
// sweep library (morvane_sweep.so) and its tests and benchmarks.
//
// The library's parts:
//   reference/  the reference sweep, one weighting at a time: plan.cpp (the
//               sort order, prepare()), evaluate.cpp (evaluate() and
//               differences()), wide_sums.h (the exact integer sums) and
//               scale.h (the fixed point's scale, shared with the batch);
//   batch/      the batched sweep (batch.h: many exchanges per pass, the bits
//               of evaluate()) and its kernels, compiled per target;
//   threads/    the split of work into parts (parallel.h), the pool of one
//               call (pool.h), and the threaded runs of both algorithms, the
//               batched sweep and teststat_'s pair loop (runs.h);
//   and here, the R glue: init.cpp (the .Call routines and their
//   registration), unthreaded.cpp (the work of the unthreaded routines on
//   plain arrays) and draws.cpp (permute(), from R's generator).
//
// The statistic is the one teststat_ computes (the squared-difference and the
// maximum-difference statistics, each averaged over the four quadrant
// orientations; comparisons inclusive, so ties count each other and a
// location counts itself; a location with a NaN coordinate counts for no one
// and has difference 0). teststat_ compares every pair of locations; here the
// locations are sorted once (a Plan) and every evaluation sweeps them in x
// with a Fenwick tree over the ranks of y.
//
// Arithmetic. Each weight is rounded once into 64-bit fixed point (unit U, a
// power of two; U <= 2^-62 for weights that total at most about 1 per
// population). From there every cumulative proportion, every difference of
// two, every square and every sum over locations and orientations is an
// exact integer, and each of the two statistics is rounded once, to nearest,
// at the end. So the results depend only on the set of locations and weights,
// not on their order, and are the same bits on every compiler and CPU.
//
// Error bound. Let W be the larger of the two populations' weight totals (1
// for proportions) and n the number of locations. Against the exact
// statistics of the given weights, each cumulative proportion is off by at
// most n*U/2 and each difference by at most n*U < n*W*2^-62 (the rounding of
// the weights); the final rounding adds 2^-53 relative. The pair loop of
// teststat_ adds its own rounding: (n - 1) additions per cumulative sum, n
// per sum of squares, three for the average of the orientations. Together,
// for n >= 1,
//     |maxdev(sweep) - maxdev(teststat_)|                           <= B
//     |sqrt(sumsq(sweep) / n) - sqrt(sumsq(teststat_) / n)|         <= B
//     B = (n + 1) * 2^-51 * W,
// where the second line compares root mean square differences (the scale on
// which the p-values compare sumsq), and includes the rounding of sqrt(v / n)
// itself. Derivation: the pair loop's difference is off by at most
// (2n - 1) * 2^-53 * W, its maximum and average add 3 * 2^-53 * W, its root
// mean square another (n + 3) / 2 * 2^-53 * W; the sweep's is off by at most
// n * W * 2^-62 + 2^-53 * W; the sum stays below (2.51 n + 4) * 2^-53 * W,
// which is at most B.
//
// Weights the fixed point cannot hold. NaN and +Inf weights (a permutation
// that leaves one population empty divides zeros by zero) are carried exactly
// as teststat_ carries them: two more sweeps count, for every location and
// orientation, the NaN and the infinite weights of each population that it
// cumulates, so each difference is NaN, +Inf or finite exactly when the pair
// loop's is, and the statistics follow (a NaN difference makes sumsq NaN and
// is passed over by the maximum; an infinite one makes both infinite).
// Negative weights, and weights whose largest value lies outside
// [2^-400, 2^400] (where squares of differences could underflow far enough
// to break the bound), are evaluated by teststat_'s own pair loop instead
// (average_orientations in src/test/quadrant_kernels.cpp, linked into this
// library hidden), so their results are teststat_'s bits; validated data and
// their permutations never have them.
#ifndef MORVANE_SWEEP_H
#define MORVANE_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace morvane::sweep {

class Parallel;

// One quantity's value for each of the two populations (a for population 1,
// b for population 2) in fixed point: weights, cumulative sums and totals,
// added and subtracted as exact integers modulo 2^64.
struct TwoPopulations {
    std::uint64_t a, b;
};

// The two populations' weights at one location.
struct Weights {
    double a, b;
};

// Marks of a sweep position: the first location of its group of equal x, the
// first of its group of equal (x, y).
enum : std::uint8_t { kNewColumn = 1, kNewPoint = 2 };

// The sort order of the locations, made once for many evaluations, and the
// scratch that every evaluation reuses. All arrays live in one workspace of
// workspace_bytes(n) bytes that the caller owns.
struct Plan {
    int n = 0;      // locations given
    int m = 0;      // locations whose x and y are both not NaN
    int ranks = 0;  // distinct y values among those
    // Sweep position k = 0 .. m-1 (ascending x, then y, then index):
    std::int32_t *order = nullptr;  // the location's index
    std::int32_t *yrank = nullptr;  // its y rank, 1 .. ranks (equal y, equal rank)
    std::uint8_t *mark = nullptr;   // kNewColumn | kNewPoint; mark[m] has both
    // Scratch of each evaluation:
    std::uint16_t *flags = nullptr;   // non-finite weights' classes per point
    Weights *w = nullptr;             // [m] the weights in sweep order
    TwoPopulations *q = nullptr;      // [m] the same in fixed point
    TwoPopulations *tree = nullptr;   // [ranks + 1] Fenwick tree over y ranks
    TwoPopulations *row = nullptr;    // [ranks + 1] totals so far at each y rank
    TwoPopulations *below = nullptr;  // [ranks + 1] totals at y rank <= r
};

// Bytes of workspace a plan for n locations needs (n >= 0); 0 when n is so
// large that the size would not fit in a size_t.
std::size_t workspace_bytes(int n);

// Sorts the locations (x, y: n coordinates, any doubles; -0.0 equals 0.0 and a
// NaN coordinate takes the location out) into `plan`, whose arrays are carved
// from `workspace` (workspace_bytes(n) bytes, any alignment). Allocates
// nothing and cannot fail.
void prepare(const double *x, const double *y, int n, void *workspace, Plan *plan);

// The same plan, bit for bit, its sorts and passes in parts on `parallel`
// (which runs them in the caller or on threads). Allocates nothing.
void prepare(const double *x, const double *y, int n, void *workspace, Plan *plan,
             Parallel &parallel);

// Both statistics for weights w1, w2 (n each) at the planned locations, as
// teststat_ defines them, within the bound above. x, y are the coordinates the
// plan was made from (read only by the pair loop, for the weights it takes).
void evaluate(Plan *plan, const double *x, const double *y, const double *w1, const double *w2,
              double *sumsq, double *maxdev);

// For each location, the root mean square over the four orientations of
// F1 - F2, its cumulative difference as a map shows it (the squares of these
// values add up to sumsq); 0 at a location with a NaN coordinate. Exact up to
// the rounding of the weights, then of the mean square, then of its root.
// Returns false, writing nothing, unless every weight of a located point is
// finite and >= 0 and the largest lies in [2^-400, 2^400] (or all are zero).
// `out` has n elements.
bool differences(Plan *plan, const double *w1, const double *w2, double *out);

// One random exchange of the two populations' proportions, drawn from R's
// generator exactly as permuteobs_ draws it (one unif_rand per location in
// index order, u > 0.5 exchanges; then perm1 / S and perm2 / (2 - S), where S
// is perm1's total, or perm2 / its own total when |2 - S| < 2^-2: the body of
// random/exchange.h), so the outputs and R's generator state afterwards are
// permuteobs_'s bits. Brackets the draws with GetRNGstate and PutRNGstate,
// which raise an R error (a longjmp) only for a corrupt .Random.seed: call it
// with nothing to release, after R has checked the seed.
void permute(const double *prop1, const double *prop2, int n, double *perm1, double *perm2);

// How a computation of the library ended: kDone; stopped by a C++
// exception (kNoMemory for std::bad_alloc, kFailed for any other; the
// computations throw none, but none may reach R); or stopped by Ctrl-C
// (kInterrupted, the threaded runs of threads/runs.h only). init.cpp raises
// the R error for kNoMemory and kFailed once it has left C++ behind.
enum class Status { kDone, kNoMemory, kFailed, kInterrupted };

// Runs work() and turns any C++ exception into a status: kDone when work()
// returns nothing, else the status it returns. The one place where the
// library catches exceptions, so that none crosses the C boundary into R.
template <class Work>
Status guarded(Work work) {
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            return Status::kDone;
        } else {
            return work();
        }
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    } catch (...) {
        return Status::kFailed;
    }
}

// The work of the unthreaded .Call routines of init.cpp, without R's
// objects (unthreaded.cpp): each plans the locations in `workspace`
// (workspace_bytes(n) bytes) and evaluates on the calling thread. init.cpp
// checks the arguments and makes every array an R vector; the unit tests
// call these directly.

// sweep_statistic: both statistics of weights w1, w2 at (x, y), as
// evaluate() gives them, into out[0] (sumsq) and out[1] (maxdev).
Status unthreaded_statistic(const double *x, const double *y, int n, const double *w1,
                            const double *w2, void *workspace, double *out);

// sweep_permutations: for t = 0 .. count - 1, one exchange of prop1, prop2
// into perm1, perm2 (n each) by permute(), then both statistics of it into
// sumsq[t] and maxdev[t]; so the draws are those of count calls of
// permuteobs_, in order, and the results those of teststat_ on its outputs,
// within the bound. Stops at the first status other than kDone. permute()'s
// bracket may raise an R error, which jumps through this function's frame:
// it holds nothing that needs destroying or releasing.
Status unthreaded_permutations(const double *x, const double *y, int n, const double *prop1,
                               const double *prop2, int count, void *workspace, double *perm1,
                               double *perm2, double *sumsq, double *maxdev);

// sweep_differences: each location's root mean square difference
// (differences()) into out (n); *held is what differences() returned, false
// if the computation stopped before it answered.
Status unthreaded_differences(const double *x, const double *y, int n, const double *w1,
                              const double *w2, void *workspace, double *out, bool *held);

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_H
