// runs.h: the threaded runs, for the threaded .Call routines of init.cpp:
// many permutations, or one statistic, evaluated on native threads by
// either algorithm, the batched sweep (sweep_runs.cpp) or teststat_'s pair
// loop (pair_runs.cpp). The calling thread (R's main thread) alone draws
// from R's generator and checks for Ctrl-C, through a Host; while it draws
// the exchanges of the next round, the threads evaluate the round before
// (rounds.h). The draws are those of permuteobs_, one deviate per location
// and permutation in order, so the generator ends where count calls of
// permuteobs_ leave it, and the statistics are the same bits for every
// number of threads: the sweep's (batch/batch.h) or teststat_'s.
#ifndef MORVANE_SWEEP_THREADS_RUNS_H
#define MORVANE_SWEEP_THREADS_RUNS_H

#include <chrono>

#include "../batch/batch.h"
#include "../stream/stream.h"
#include "../sweep.h"
#include "pool.h"

namespace morvane::sweep {

// How often the calling thread asks about Ctrl-C while the threads work,
// and so how long it waits for them before it looks again.
constexpr std::chrono::milliseconds kPollInterval(20);

// What the run needs of R, on the calling thread only, and how its pool
// starts threads (ThreadStarter: std::thread, unless a test refuses some).
class Host : public ThreadStarter {
  public:
    // One uniform deviate of R's generator (unif_rand), between the
    // caller's GetRNGstate and PutRNGstate.
    virtual double uniform() = 0;
    // `count` deviates in turn into out: what `count` calls of uniform()
    // give.
    virtual void uniforms(double *out, int count) {
        for (int k = 0; k < count; ++k) out[k] = uniform();
    }
    // Whether the user has asked to stop (Ctrl-C), or an error arose while
    // asking (the caller raises it once the run has ended); it must not
    // jump out of the call. Asked between exchanges and while waiting for the threads,
    // at most once per poll_interval().
    virtual bool interrupted() = 0;
    virtual std::chrono::milliseconds poll_interval() const { return kPollInterval; }
    // The clock the poll intervals are measured on (a test's may count).
    virtual std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::now();
    }
    // The system refused some of the threads asked for (a limit on
    // processes or memory): the run goes on with `started` of `asked`.
    virtual void threads_refused(int started, int asked) {
        (void)started;
        (void)asked;
    }
};

// Every function below returns kDone, kInterrupted (Ctrl-C) or the status
// of a C++ exception (Status of sweep.h); on any status but kDone the
// outputs are incomplete and a run's generator has drawn an unspecified
// number of deviates.

// `count` permutations of prop1, prop2 (n = plan.n() each) evaluated by the
// batched sweep on `threads` threads (1: all on the calling thread), into
// sumsq[t], maxdev[t]. With `stream` null the calling thread draws the
// exchanges from the host; otherwise they come from *stream, R's stream at
// the run's start, drawn natively by the threads themselves, or on fewer
// than kThreadsDrawFrom threads by the calling thread (stream_draws.h); it
// ends, on kDone, where the run's draws leave it, and the host then only
// answers Ctrl-C.
Status sweep_on_threads(const Batched &plan, const double *prop1, const double *prop2, int count,
                        int threads, Host &host, double *sumsq, double *maxdev,
                        stream::Stream *stream = nullptr);

// The permutations sweep_on_threads() evaluates in one round on `threads`
// threads (a round shorter than this costs as much).
int sweep_round_size(const Batched &plan, int threads);

// The same with teststat_'s pair loop at the coordinates x, y (n each; the
// coordinates morvane_ rescaled), the bits of morvane_'s permutations. Its
// evaluations take so much longer than the draws that one drawer draws
// each round before the threads evaluate it.
Status pairs_on_threads(const double *x, const double *y, int n, const double *prop1,
                        const double *prop2, int count, int threads, Host &host, double *sumsq,
                        double *maxdev, stream::Stream *stream = nullptr);

// Both statistics of the weights w1, w2 themselves (n each), on `threads`
// threads, as one evaluation of the runs above gives them: by the batched
// sweep (the bits of evaluate()), or by the pair loop (teststat_'s bits).
// Draws nothing; Ctrl-C is answered as in the runs.
Status sweep_statistic_on_threads(const Batched &plan, const double *w1, const double *w2,
                                  int threads, Host &host, double *sumsq, double *maxdev);
Status pairs_statistic_on_threads(const double *x, const double *y, int n, const double *w1,
                                  const double *w2, int threads, Host &host, double *sumsq,
                                  double *maxdev);

// The bytes the functions above allocate for themselves, besides the plan,
// their inputs and their outputs, from the sizes they allocate: for n
// locations on `threads` threads, `stream` saying whether a run is given a
// stream (the sweep's threads then draw it themselves from
// kThreadsDrawFrom threads on, the pair loop's on any number). The
// sweep's from its plan's footprint (Batched::footprint()); the pair
// loop's do not depend on the threads.
std::size_t sweep_run_bytes(const BatchFootprint &plan, int n, int threads, bool stream);
std::size_t sweep_statistic_bytes(const BatchFootprint &plan, int n);
std::size_t pairs_run_bytes(int n, bool stream);
std::size_t pairs_statistic_bytes(int n);

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_THREADS_RUNS_H
