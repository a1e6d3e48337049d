// batch.h: the sweep for many permutations at once. Evaluates up to
// lanes() exchanges of the two populations' proportions in one pass over
// the locations, each giving the same bits as evaluate() (sweep.h) on the
// weights that exchange makes. The locations are planned once (Batched) and
// the plan is shared, read-only, by every evaluation and every thread; each
// evaluation running at the same time has its own BatchScratch.
#ifndef MORVANE_SWEEP_BATCH_BATCH_H
#define MORVANE_SWEEP_BATCH_BATCH_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "../threads/parallel.h"

namespace morvane::sweep {

// The most exchanges one batch holds (the width of Exchanges::mask).
constexpr int kMaxLanes = 16;

// Up to kMaxLanes exchanges of prop1 and prop2 at n locations, as the
// exchange body (random/exchange.h) draws them: for exchange l, location i
// is exchanged when bit l of mask[i] is set; then its weights are
//     w1[i] = (exchanged ? prop2[i] : prop1[i]) / s[l]
//     w2[i] = (exchanged ? prop1[i] : prop2[i]) / t[l]
// exactly the values the exchange body writes into perm1 and perm2.
// The observed statistic is the exchange with no bits set and s = t = 1.
struct Exchanges {
    int count = 0;                        // exchanges in the batch, 1 .. kMaxLanes
    const std::uint16_t *mask = nullptr;  // [n]
    const double *s = nullptr;            // [count]
    const double *t = nullptr;            // [count]
};

// The scratch of one evaluation at a time (its arrays live in state.h).
// Complete here so that the unique_ptr of new_scratch() can delete it.
class BatchScratch {
  public:
    struct Arrays;
    explicit BatchScratch(std::unique_ptr<Arrays> arrays);
    ~BatchScratch();
    BatchScratch(const BatchScratch &) = delete;
    BatchScratch &operator=(const BatchScratch &) = delete;
    Arrays &arrays() { return *arrays_; }
    const Arrays &arrays() const { return *arrays_; }

  private:
    std::unique_ptr<Arrays> arrays_;
};

// Choices that tests and benchmarks may force; by default the plan takes the
// widest kernels this CPU runs and chooses its form and bands by its shape.
struct BatchOptions {
    enum class Target { kAuto, kBaseline, kAvx2, kAvx512 };
    enum class Form { kAuto, kBanded, kSingleTree };
    Target target = Target::kAuto;
    int lanes = 0;  // 0: the target's usual width; else 2, 4 or 8 where it has them
    Form form = Form::kAuto;
    int band_ranks = 0;  // y ranks per band; 0: sized for the cache
};

// What a plan and its scratch take, from a survey's shape alone, before
// the plan is made (Batched::footprint()): the memory check of a run asks
// it with what the survey's checks counted of it.
struct BatchFootprint {
    bool banded = false;                           // the form the plan takes
    int lanes = 0;                                 // exchanges per evaluation on this CPU
    std::size_t making = 0;                        // the most the constructor holds at once
    std::size_t plan = 0;                          // what the plan keeps (plan_bytes()), at most
    std::size_t scratch_one = 0, scratch_all = 0;  // scratch_bytes(1), (threads)
};

class Batched {
  public:
    // Plans the locations (x, y: n each; a NaN coordinate takes a location
    // out, as for prepare()). The coordinates are copied where needed; the
    // arrays need not outlive the plan. May run its parts on `parallel`.
    // Throws std::bad_alloc when memory runs out.
    Batched(const double *x, const double *y, int n, Parallel &parallel);
    // The same with forced choices; throws std::invalid_argument for a
    // target this CPU cannot run or a lane count it does not have.
    Batched(const double *x, const double *y, int n, Parallel &parallel,
            const BatchOptions &options);
    ~Batched();
    Batched(const Batched &) = delete;
    Batched &operator=(const Batched &) = delete;

    int n() const;
    // Exchanges one evaluate() call takes at most on this CPU (<= kMaxLanes).
    int lanes() const;
    // Whether this CPU runs the kernels of `target` (kAuto: always).
    static bool runs_here(BatchOptions::Target target);
    // The kernels' instruction set ("baseline", "avx2", "avx512"), whether
    // the plan is banded (else a single tree over all y ranks) and its bands.
    const char *target_name() const;
    bool banded() const;
    int bands() const;
    // How many lanes of the last evaluate() on `scratch` went to evaluate()
    // of sweep.h, because the batch could not carry their weights exactly.
    static int lanes_by_evaluate(const BatchScratch &scratch);
    // Bytes the plan holds, and bytes of one scratch for evaluations that
    // run their parts on up to `threads` threads.
    std::size_t plan_bytes() const;
    std::size_t scratch_bytes(int threads) const;
    // The same, and the most the constructor holds at once, for a plan of
    // n locations with `columns` distinct x and `ranks` distinct y (none
    // with a NaN coordinate), before it is made: from the sizes the
    // constructor and new_scratch() allocate, so at least what they take
    // (the columns bound the runs of columns across bands, which a plan of
    // distinct x has none of). For `threads` threads.
    static BatchFootprint footprint(int n, int columns, int ranks, int threads,
                                    const BatchOptions &options = BatchOptions());
    // A scratch for evaluations on up to `threads` threads. Throws
    // std::bad_alloc.
    std::unique_ptr<BatchScratch> new_scratch(int threads) const;

    // Both statistics of each exchange of `ex` (ex.count <= lanes()) into
    // sumsq[l], maxdev[l]: the bits of evaluate() on that exchange's
    // weights, on every CPU, for every lane count and every number of
    // threads. prop1, prop2 have n values each. Runs its parts on
    // `parallel` (at most as many threads as `scratch` was made for); when
    // parallel.stopping(), may return early with outputs unspecified.
    // Throws std::bad_alloc (a lane the batch cannot hold exactly may need
    // memory of its own for evaluate()).
    void evaluate(const double *prop1, const double *prop2, const Exchanges &ex,
                  BatchScratch &scratch, Parallel &parallel, double *sumsq, double *maxdev) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_BATCH_BATCH_H
