// init.cpp: the sweep library's interface to R: eighteen routines for .Call,
// registered when R loads the library (R_init_morvane_sweep, its only export).
//
//   unthreaded, on the reference sweep (unthreaded.cpp does their work):
//     sweep_statistic, sweep_permutations, sweep_differences;
//   the batched sweep's plan: sweep_plan, and sweep_round (a round's size);
//   threaded (threads/runs.h), by the batched sweep or the pair loop:
//     sweep_plan_statistic, pairs_statistic, sweep_run, pairs_run;
//   skip_draws, which advances R's generator, and stream_draws, R's stream
//   drawn and jumped natively (stream/);
//   exact_enumerate, the exact test's patterns on threads (enumerate/);
//   value_summary, axis_ties and repeated_rows, what the checks of a survey
//   need to know of its values, an axis and its rows; ordered_sum, a total
//   in index order, and library_inputs, the coordinates and proportions that
//   morvane_ forms;
//   run_footprint, the bytes a run will hold natively, for the memory check.
//
// Each routine checks its arguments, makes every array an R vector and hands
// them to the function that does the work on plain arrays.
//
// Memory: every array of the unthreaded routines, the workspace included, is
// an R vector, so an R error (R's allocator failing, or GetRNGstate refusing
// a corrupt .Random.seed) leaves nothing behind when it jumps out. The
// functions doing the work turn any C++ exception into a Status (guarded()
// of sweep.h), and raise_error() raises the R error only after they return,
// from a frame without C++ objects that need destroying.
//
// Threads: sweep_run and pairs_run run their evaluations on threads of
// their own, started and joined inside the call (threads/runs.h); the
// threads never call R. They draw R's stream themselves, from the
// .Random.seed R hands over, for the two kinds stream/stream.h reproduces;
// for the others R's main thread draws from R's generator meanwhile. R's
// main thread asks R about Ctrl-C every kPollInterval (20 ms), inside R_ToplevelExec
// so that no jump crosses the run's C++ frames; on Ctrl-C the threads are
// stopped and joined and the routine returns with `interrupted` TRUE, for
// the R code to raise the interrupt. An R error raised by the poll (a time
// limit of setTimeLimit()) stops the run the same way and is raised again,
// the same condition, once the threads are joined. The plan of sweep_plan is a C++ object
// owned by an external pointer, deleted by its finalizer.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <R_ext/Random.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

#include "axes.h"
#include "batch/batch.h"
#include "enumerate/enumerate.h"
#include "stream/call.h"
#include "stream/stream.h"
#include "sweep.h"
#include "threads/runs.h"

namespace {

using morvane::sweep::Status;

// The R error of a computation that a C++ exception stopped; nothing for one
// that ended (kDone) or that Ctrl-C stopped (kInterrupted, which the
// threaded routines report in their result).
// Where the call knows what it needed natively (`bytes`, else 0), the error
// of memory that could not be obtained names it and what to reduce (the
// threads too where they hold some of it, `threaded`).
void raise_error(Status status, const char *routine, double bytes = 0.0, bool threaded = true) {
    if (status == Status::kNoMemory && bytes > 0.0) {
        Rf_error(
            "%s: could not obtain memory: it needs about %.0f MB besides what R holds; %stest "
            "fewer locations (a coarser grid, or a part of the survey), or run where more memory "
            "is free",
            routine, bytes / 1e6, threaded ? "run on fewer threads, " : "");
    }
    if (status == Status::kNoMemory) Rf_error("%s: out of memory", routine);
    if (status == Status::kFailed) Rf_error("%s: internal error", routine);
}

// The length of a double vector argument, which every routine reads as an
// array of doubles.
int locations(SEXP v, const char *name, const char *routine) {
    if (TYPEOF(v) != REALSXP) Rf_error("%s: '%s' must be a double vector", routine, name);
    if (XLENGTH(v) > INT_MAX) Rf_error("%s: '%s' has more than %d values", routine, name, INT_MAX);
    return static_cast<int>(XLENGTH(v));
}

// x, y and two weight vectors of one length: that length.
int same_length(SEXP x, SEXP y, SEXP w1, SEXP w2, const char *n1, const char *n2,
                const char *routine) {
    const int n = locations(x, "x", routine);
    if (locations(y, "y", routine) != n) Rf_error("%s: 'y' and 'x' differ in length", routine);
    if (locations(w1, n1, routine) != n) Rf_error("%s: '%s' and 'x' differ in length", routine, n1);
    if (locations(w2, n2, routine) != n) Rf_error("%s: '%s' and 'x' differ in length", routine, n2);
    return n;
}

// A protected workspace for a plan of n locations.
SEXP new_workspace(int n, const char *routine) {
    const std::size_t bytes = morvane::sweep::workspace_bytes(n);
    if (bytes == 0 || bytes > static_cast<std::size_t>(R_XLEN_T_MAX)) {
        Rf_error("%s: %d locations need more memory than this system can address", routine, n);
    }
    return Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes));
}

// A whole number from `lowest` to `highest`, given as one integer or double.
int whole_number(SEXP v, const char *name, int lowest, int highest, const char *routine) {
    if ((TYPEOF(v) != INTSXP && TYPEOF(v) != REALSXP) || XLENGTH(v) != 1) {
        Rf_error("%s: '%s' must be a single number", routine, name);
    }
    const double d = Rf_asReal(v);
    if (!(d >= lowest && d <= highest) || d != std::floor(d)) {
        Rf_error("%s: '%s' must be a whole number from %d to %d", routine, name, lowest, highest);
    }
    return static_cast<int>(d);
}

// A number of permutations, from 0 to INT_MAX.
int permutation_count(SEXP count, const char *routine) {
    return whole_number(count, "count", 0, INT_MAX, routine);
}

// A thread count, from 1 to kMostThreads.
constexpr int kMostThreads = 1024;
int thread_count(SEXP threads, const char *routine) {
    return whole_number(threads, "threads", 1, kMostThreads, routine);
}

// R's generator and R's check for Ctrl-C, for the threaded runs; used on
// R's main thread only. R_CheckUserInterrupt jumps out when the user has
// pressed Ctrl-C, and raises an R error when a limit of setTimeLimit() has
// been reached (or an event handler it runs fails). R_ToplevelExec stops
// either jump and says so instead, so no jump crosses the C++ frames of the
// run; inside it, R_tryCatchError keeps an error's condition in `caught`
// (a protected list of one), so that the run, once its threads are joined,
// raises that error again (raise_caught()) rather than an interrupt.
class RHost final : public morvane::sweep::Host {
  public:
    explicit RHost(SEXP caught) : caught_(caught) {}
    double uniform() override { return unif_rand(); }
    void uniforms(double *out, int count) override {
        for (int k = 0; k < count; ++k) out[k] = unif_rand();
    }
    // Stops the run on an interrupt and on an R error alike.
    bool interrupted() override {
        const Rboolean clean = R_ToplevelExec(check, caught_);
        return clean == FALSE || VECTOR_ELT(caught_, 0) != R_NilValue;
    }
    void threads_refused(int started, int asked) override {
        started_ = started;
        asked_ = asked;
    }
    // The threads that ran and those asked for, when the system refused
    // some (else 0 and 0).
    int started() const { return started_; }
    int asked() const { return asked_; }

  private:
    static SEXP ask(void *) {
        R_CheckUserInterrupt();
        return R_NilValue;
    }
    static SEXP keep(SEXP condition, void *caught) {
        SET_VECTOR_ELT(static_cast<SEXP>(caught), 0, condition);
        return R_NilValue;
    }
    static void check(void *caught) { R_tryCatchError(ask, nullptr, keep, caught); }

    SEXP caught_;
    int started_ = 0, asked_ = 0;
};

// The threaded run `run(host)`, with R's generator and Ctrl-C; returns its
// status, and in threads[0], threads[1] the threads that ran and those asked
// for when the system refused some. Its C++ objects end here, before the
// caller raises an R error or a warning.
template <class Run>
Status with_r_host(SEXP caught, int *threads, Run run) {
    RHost host(caught);
    const Status status = run(host);
    threads[0] = host.started();
    threads[1] = host.asked();
    return status;
}

// Warns, when the system refused some of a run's threads, how many ran
// (threads[0]) of those asked for (threads[1]; 0 when none was refused).
void warn_refused(const int threads[2]) {
    if (threads[1] > 0) {
        Rf_warning(
            "could start only %d of the %d threads asked for: the system refused more (a limit "
            "on processes or memory); ran on %d",
            threads[0], threads[1], threads[0]);
    }
}

// Raises again the R error that a poll for Ctrl-C caught, if one did:
// stop() of the condition itself, so its class, message and call are the
// ones R gave it. Call it with nothing to release.
void raise_caught(SEXP caught) {
    SEXP condition = VECTOR_ELT(caught, 0);
    if (condition == R_NilValue) return;
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    UNPROTECT(1);  // not reached: stop() does not return
}

// The batched sweep's plan, held by an external pointer whose finalizer
// deletes it.
SEXP plan_tag() { return Rf_install("morvane_sweep_plan"); }

void delete_plan(SEXP ptr) {
    delete static_cast<morvane::sweep::Batched *>(R_ExternalPtrAddr(ptr));
    R_ClearExternalPtr(ptr);
}

const morvane::sweep::Batched &plan_of(SEXP ptr, const char *routine) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != plan_tag() ||
        R_ExternalPtrAddr(ptr) == nullptr) {
        Rf_error("%s: 'plan' is not a plan of this session (plans do not survive saving)", routine);
    }
    return *static_cast<const morvane::sweep::Batched *>(R_ExternalPtrAddr(ptr));
}

// The footprint of a plan made, for the runs' sizes on `threads` threads.
morvane::sweep::BatchFootprint footprint_of(const morvane::sweep::Batched &plan, int threads) {
    morvane::sweep::BatchFootprint f;
    f.banded = plan.banded();
    f.lanes = plan.lanes();
    f.plan = plan.plan_bytes();
    f.scratch_one = plan.scratch_bytes(1);
    f.scratch_all = plan.scratch_bytes(threads);
    return f;
}

// Names the elements of v, which has as many as `names`.
void set_names(SEXP v, std::initializer_list<const char *> names) {
    SEXP n = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(names.size())));
    R_xlen_t k = 0;
    for (const char *name : names) SET_STRING_ELT(n, k++, Rf_mkChar(name));
    Rf_setAttrib(v, R_NamesSymbol, n);
    UNPROTECT(1);
}

// list(sumsq, maxdev, interrupted, seed) for `count` permutations: the
// vectors, TRUE when Ctrl-C stopped the run (the vectors are then
// incomplete), and NULL for the seed (see threaded_result()).
SEXP new_threaded_result(int count) {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, count));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, count));
    // A vector of its own: Rf_ScalarLogical() hands out R's shared FALSE,
    // which the run may set.
    SET_VECTOR_ELT(result, 2, Rf_allocVector(LGLSXP, 1));
    LOGICAL(VECTOR_ELT(result, 2))[0] = FALSE;
    set_names(result, {"sumsq", "maxdev", "interrupted", "seed"});
    UNPROTECT(1);
    return result;
}

// The stream of a run's `seed` argument: .Random.seed's integers, or NULL
// for R's thread to draw. True with *stream set when the threads can draw
// it themselves (Mersenne-Twister, L'Ecuyer-CMRG); false for NULL and for
// every other kind of generator, which R's thread draws.
bool seed_stream(SEXP seed, morvane::stream::Stream *stream, const char *routine) {
    if (seed == R_NilValue) return false;
    if (TYPEOF(seed) != INTSXP || XLENGTH(seed) > INT_MAX) {
        Rf_error("%s: 'seed' must be NULL or an integer vector, as .Random.seed", routine);
    }
    return morvane::stream::from_seed(INTEGER(seed), static_cast<int>(XLENGTH(seed)), stream);
}

// The .Call result of a threaded run of `count` values: allocates
// list(sumsq, maxdev, interrupted, seed) (new_threaded_result()), runs
// run(host, stream, sumsq, maxdev) on the threads (warning when the system
// let fewer start than asked for), marks an interrupted run, raises again
// an R error that a poll for Ctrl-C caught, and raises the run's error once
// its C++ objects are gone (naming `bytes`, what the run needs natively,
// when memory ran out). A run that `draws` draws from the stream of
// `seed` on its threads when seed_stream() gives one, and `seed` of the
// result is then .Random.seed after the run's draws (NULL when Ctrl-C or an
// error stopped it); otherwise (stream null) from R's generator, started
// and ended around the run (GetRNGstate may raise an R error, for a corrupt
// .Random.seed: before any C++ object with a destructor exists).
template <class Run>
SEXP threaded_result(int count, bool draws, SEXP seed, const char *routine, double bytes, Run run) {
    morvane::stream::Stream stream;  // no resources: R's errors may jump over it
    const bool threads_draw = draws && seed_stream(seed, &stream, routine);
    SEXP result = PROTECT(new_threaded_result(count));
    SEXP caught = PROTECT(Rf_allocVector(VECSXP, 1));
    SEXP end = R_NilValue;
    if (threads_draw) end = PROTECT(Rf_allocVector(INTSXP, stream.seed_length()));
    if (draws && !threads_draw) GetRNGstate();
    int threads[2] = {0, 0};
    const Status status = with_r_host(caught, threads, [&](RHost &host) {
        return run(host, threads_draw ? &stream : nullptr, REAL(VECTOR_ELT(result, 0)),
                   REAL(VECTOR_ELT(result, 1)));
    });
    if (draws && !threads_draw) PutRNGstate();
    raise_caught(caught);
    warn_refused(threads);
    if (status == Status::kInterrupted) {
        LOGICAL(VECTOR_ELT(result, 2))[0] = TRUE;
    }
    if (threads_draw && status == Status::kDone) {
        stream.to_seed(INTEGER(end));
        SET_VECTOR_ELT(result, 3, end);
    }
    UNPROTECT(threads_draw ? 3 : 2);
    raise_error(status, routine, bytes);
    return result;
}

// A new plan for the n locations (x, y), sorted on `threads` threads, or
// nullptr with the status. A system that refuses threads sorts on those
// that started (the plan is the same on any number).
morvane::sweep::Batched *new_plan(const double *x, const double *y, int n, int threads,
                                  Status *status) {
    morvane::sweep::Batched *plan = nullptr;
    *status = morvane::sweep::guarded([&] {
        morvane::sweep::Pool pool(threads);
        plan = new morvane::sweep::Batched(x, y, n, pool);
    });
    return plan;
}

}  // namespace

extern "C" {

// The batched sweep's plan of the locations (x, y), sorted on `threads`
// threads: an external pointer.
SEXP sweep_plan(SEXP x, SEXP y, SEXP threads) {
    const char *routine = "sweep_plan";
    const int n = locations(x, "x", routine);
    if (locations(y, "y", routine) != n) Rf_error("%s: 'y' and 'x' differ in length", routine);
    const int t = thread_count(threads, routine);
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, plan_tag(), R_NilValue));
    R_RegisterCFinalizerEx(ptr, delete_plan, TRUE);
    Status status = Status::kDone;
    R_SetExternalPtrAddr(ptr, new_plan(REAL(x), REAL(y), n, t, &status));
    UNPROTECT(1);
    if (status == Status::kNoMemory) {
        raise_error(status, routine,
                    static_cast<double>(morvane::sweep::Batched::footprint(n, n, n, 1).making),
                    false);
    }
    raise_error(status, routine);
    return ptr;
}

// list(sumsq, maxdev, interrupted) of weights w1, w2 at the planned
// locations on `threads` threads: the bits of sweep_statistic.
SEXP sweep_plan_statistic(SEXP plan, SEXP w1, SEXP w2, SEXP threads) {
    const char *routine = "sweep_plan_statistic";
    const morvane::sweep::Batched &b = plan_of(plan, routine);
    if (locations(w1, "w1", routine) != b.n() || locations(w2, "w2", routine) != b.n()) {
        Rf_error("%s: the weights and the plan differ in length", routine);
    }
    const int t = thread_count(threads, routine);
    const double bytes =
        static_cast<double>(morvane::sweep::sweep_statistic_bytes(footprint_of(b, t), b.n()));
    return threaded_result(
        1, false, R_NilValue, routine, bytes,
        [&](RHost &host, morvane::stream::Stream *, double *sumsq, double *maxdev) {
            return morvane::sweep::sweep_statistic_on_threads(b, REAL(w1), REAL(w2), t, host, sumsq,
                                                              maxdev);
        });
}

// list(sumsq, maxdev, interrupted) of weights w1, w2 at (x, y) by teststat_'s
// pair loop on `threads` threads: teststat_'s bits.
SEXP pairs_statistic(SEXP x, SEXP y, SEXP w1, SEXP w2, SEXP threads) {
    const char *routine = "pairs_statistic";
    const int n = same_length(x, y, w1, w2, "w1", "w2", routine);
    const int t = thread_count(threads, routine);
    const double bytes = static_cast<double>(morvane::sweep::pairs_statistic_bytes(n));
    return threaded_result(
        1, false, R_NilValue, routine, bytes,
        [&](RHost &host, morvane::stream::Stream *, double *sumsq, double *maxdev) {
            return morvane::sweep::pairs_statistic_on_threads(REAL(x), REAL(y), n, REAL(w1),
                                                              REAL(w2), t, host, sumsq, maxdev);
        });
}

// `count` permutations of prop1, prop2 at the planned locations on
// `threads` threads, drawn from R's stream as permuteobs_ draws them: by
// the threads from `seed` (.Random.seed) when they can, otherwise by R's
// thread (threaded_result()).
SEXP sweep_run(SEXP plan, SEXP prop1, SEXP prop2, SEXP count, SEXP threads, SEXP seed) {
    const char *routine = "sweep_run";
    const morvane::sweep::Batched &b = plan_of(plan, routine);
    if (locations(prop1, "prop1", routine) != b.n() ||
        locations(prop2, "prop2", routine) != b.n()) {
        Rf_error("%s: the proportions and the plan differ in length", routine);
    }
    const int k = permutation_count(count, routine);
    const int t = thread_count(threads, routine);
    const double bytes = static_cast<double>(
        morvane::sweep::sweep_run_bytes(footprint_of(b, t), b.n(), t, seed != R_NilValue));
    return threaded_result(
        k, true, seed, routine, bytes,
        [&](RHost &host, morvane::stream::Stream *stream, double *sumsq, double *maxdev) {
            return morvane::sweep::sweep_on_threads(b, REAL(prop1), REAL(prop2), k, t, host, sumsq,
                                                    maxdev, stream);
        });
}

// The permutations sweep_run evaluates in one round on `threads` threads.
SEXP sweep_round(SEXP plan, SEXP threads) {
    const char *routine = "sweep_round";
    const morvane::sweep::Batched &b = plan_of(plan, routine);
    return Rf_ScalarInteger(morvane::sweep::sweep_round_size(b, thread_count(threads, routine)));
}

// `count` permutations by teststat_'s pair loop on `threads` threads, at the
// coordinates morvane_ rescaled: the bits of morvane_'s permutations, drawn
// as sweep_run draws.
SEXP pairs_run(SEXP x, SEXP y, SEXP prop1, SEXP prop2, SEXP count, SEXP threads, SEXP seed) {
    const char *routine = "pairs_run";
    const int n = same_length(x, y, prop1, prop2, "prop1", "prop2", routine);
    const int k = permutation_count(count, routine);
    const int t = thread_count(threads, routine);
    const double bytes =
        static_cast<double>(morvane::sweep::pairs_run_bytes(n, seed != R_NilValue));
    return threaded_result(
        k, true, seed, routine, bytes,
        [&](RHost &host, morvane::stream::Stream *stream, double *sumsq, double *maxdev) {
            return morvane::sweep::pairs_on_threads(REAL(x), REAL(y), n, REAL(prop1), REAL(prop2),
                                                    k, t, host, sumsq, maxdev, stream);
        });
}

// Draws and drops `count` uniform deviates from R's generator (a whole
// number below 2^53), at the generator's own speed: what a worker's chunk
// would draw before the next chunk starts. Checks for Ctrl-C every 2^20.
SEXP skip_draws(SEXP count) {
    const char *routine = "skip_draws";
    if ((TYPEOF(count) != INTSXP && TYPEOF(count) != REALSXP) || XLENGTH(count) != 1) {
        Rf_error("%s: 'count' must be a single number", routine);
    }
    const double c = Rf_asReal(count);
    if (!(c >= 0.0 && c <= 0x1p53) || c != std::floor(c)) {
        Rf_error("%s: 'count' must be a whole number from 0 to 2^53", routine);
    }
    GetRNGstate();
    double left = c;
    while (left > 0.0) {
        const double step = left < 1048576.0 ? left : 1048576.0;
        for (double i = 0.0; i < step; i += 1.0) unif_rand();
        left = left - step;
        if (left > 0.0) {
            PutRNGstate();
            R_CheckUserInterrupt();  // nothing here needs releasing
            GetRNGstate();
        }
    }
    PutRNGstate();
    return R_NilValue;
}

// A check's workspace for n values in `blocks` blocks (axes.h), protected.
SEXP check_workspace(int n, int blocks, const char *routine) {
    const std::size_t bytes = morvane::sweep::check_workspace_bytes(n, blocks);
    if (bytes > static_cast<std::size_t>(R_XLEN_T_MAX)) {
        Rf_error("%s: %d values need more memory than this system can address", routine, n);
    }
    // R's allocator aligns vectors' data for doubles, so for 64-bit keys.
    return PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes)));
}

// c(distinct, rescaled, near) of the coordinates v (axes.h): its distinct
// values, those left distinct by the library's rescaling with the constants
// `start` and `shift`, and the neighbouring distinct values less than
// `near_below` apart, sorted on `threads` threads (the same counts on any
// number); NULL when a value is not finite.
SEXP axis_ties(SEXP v, SEXP near_below, SEXP start, SEXP shift, SEXP threads) {
    const char *routine = "axis_ties";
    const int n = locations(v, "v", routine);
    if (locations(near_below, "near_below", routine) != 1 ||
        locations(start, "start", routine) != 1 || locations(shift, "shift", routine) != 1) {
        Rf_error("%s: 'near_below', 'start' and 'shift' must be single numbers", routine);
    }
    const int t = thread_count(threads, routine);
    const int blocks = morvane::sweep::check_blocks(n, t);
    SEXP workspace = check_workspace(n, blocks, routine);
    morvane::sweep::AxisTies ties;
    bool finite = false;
    const Status status = morvane::sweep::guarded([&] {
        morvane::sweep::Pool pool(blocks > 1 ? t : 1);
        finite = morvane::sweep::axis_ties(REAL(v), n, REAL(near_below)[0], REAL(start)[0],
                                           REAL(shift)[0], RAW(workspace), blocks, pool, &ties);
    });
    UNPROTECT(1);
    raise_error(status, routine);
    if (!finite) return R_NilValue;
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 3));
    REAL(result)[0] = ties.distinct;
    REAL(result)[1] = ties.rescaled;
    REAL(result)[2] = ties.near;
    set_names(result, {"distinct", "rescaled", "near"});
    UNPROTECT(1);
    return result;
}

// list(x, y, prop1, prop2) of the locations (x, y) and densities dens1,
// dens2 (doubles of one length, all finite) as morvane_ forms them for its
// statistic, the bits of R's library_rescaled() and library_proportions():
// each coordinate ((v - lo) + shift) / (hi - lo), lo the least of `start`
// and the axis's values, hi the greatest of -start and them; each density
// over its population's total, added in index order from 0. On `threads`
// threads (but the totals, in one). NULL when a value is not finite.
SEXP library_inputs(SEXP x, SEXP y, SEXP dens1, SEXP dens2, SEXP start, SEXP shift, SEXP threads) {
    const char *routine = "library_inputs";
    const int n = same_length(x, y, dens1, dens2, "dens1", "dens2", routine);
    if (locations(start, "start", routine) != 1 || locations(shift, "shift", routine) != 1) {
        Rf_error("%s: 'start' and 'shift' must be single numbers", routine);
    }
    const int t = thread_count(threads, routine);
    const int blocks = morvane::sweep::check_blocks(n, t);
    const double *in[4] = {REAL(x), REAL(y), REAL(dens1), REAL(dens2)};
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 4));
    double *out[4];
    for (int c = 0; c < 4; ++c) {
        SET_VECTOR_ELT(result, c, Rf_allocVector(REALSXP, n));
        out[c] = REAL(VECTOR_ELT(result, c));
    }
    const double s = REAL(start)[0], shifted = REAL(shift)[0];
    bool finite = true;
    const Status status = morvane::sweep::guarded([&] {
        std::vector<morvane::sweep::ValueSummary> parts(static_cast<std::size_t>(blocks));
        morvane::sweep::Pool pool(blocks > 1 ? t : 1);
        double lo[2], hi[2], total[2];
        for (int c = 0; c < 4; ++c) {
            morvane::sweep::ValueSummary v;
            morvane::sweep::summarise_values(in[c], n, blocks, pool, parts.data(), &v);
            if (v.nonfinite > 0) finite = false;
            if (c < 2) {
                lo[c] = v.least < s ? v.least : s;
                hi[c] = v.greatest > -s ? v.greatest : -s;
            }
        }
        if (!finite) return;
        for (int c = 0; c < 2; ++c) {
            total[c] = 0.0;
            for (int i = 0; i < n; ++i) total[c] += in[2 + c][i];
        }
        auto formed = [&](int b) {
            const int from = morvane::sweep::block_start(n, blocks, b);
            const int to = morvane::sweep::block_start(n, blocks, b + 1);
            for (int c = 0; c < 2; ++c) {
                const double l = lo[c], range = hi[c] - lo[c];
                for (int i = from; i < to; ++i) out[c][i] = ((in[c][i] - l) + shifted) / range;
                for (int i = from; i < to; ++i) out[2 + c][i] = in[2 + c][i] / total[c];
            }
        };
        pool.run(blocks, formed);
    });
    if (status == Status::kDone && finite) set_names(result, {"x", "y", "prop1", "prop2"});
    UNPROTECT(1);
    raise_error(status, routine);
    return finite ? result : R_NilValue;
}

// The total of the doubles v added in index order from 0, one double
// addition after another (as morvane_ totals densities; R's sum() adds in
// long double).
SEXP ordered_sum(SEXP v) {
    const int n = locations(v, "v", "ordered_sum");
    const double *p = REAL(v);
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += p[i];
    return Rf_ScalarReal(s);
}

// c(nonfinite, negative, nonzero, least, greatest, least_positive, whole)
// of the values v (axes.h), in one pass on `threads` threads: the same on
// any number.
SEXP value_summary(SEXP v, SEXP threads) {
    const char *routine = "value_summary";
    const int n = locations(v, "v", routine);
    const int t = thread_count(threads, routine);
    const int blocks = morvane::sweep::check_blocks(n, t);
    morvane::sweep::ValueSummary summary;
    const Status status = morvane::sweep::guarded([&] {
        std::vector<morvane::sweep::ValueSummary> parts(static_cast<std::size_t>(blocks));
        morvane::sweep::Pool pool(blocks > 1 ? t : 1);
        morvane::sweep::summarise_values(REAL(v), n, blocks, pool, parts.data(), &summary);
    });
    raise_error(status, routine);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 7));
    double *r = REAL(result);
    r[0] = summary.nonfinite;
    r[1] = summary.negative;
    r[2] = summary.nonzero;
    r[3] = summary.least;
    r[4] = summary.greatest;
    r[5] = summary.least_positive;
    r[6] = summary.whole ? 1 : 0;
    set_names(result,
              {"nonfinite", "negative", "nonzero", "least", "greatest", "least_positive", "whole"});
    UNPROTECT(1);
    return result;
}

// The indices (from 1, ascending) of the rows of `columns` (a list of
// double vectors of one length) that may repeat another row in every
// column (axes.h): every row that does, and rarely one that does not.
// Sorted on `threads` threads; the same rows on any number.
SEXP repeated_rows(SEXP columns, SEXP threads) {
    const char *routine = "repeated_rows";
    if (TYPEOF(columns) != VECSXP || XLENGTH(columns) < 1 || XLENGTH(columns) > 64) {
        Rf_error("%s: 'columns' must be a list of 1 to 64 double vectors", routine);
    }
    const int count = static_cast<int>(XLENGTH(columns));
    const int n = locations(VECTOR_ELT(columns, 0), "columns", routine);
    const double *column[64];
    for (int c = 0; c < count; ++c) {
        if (locations(VECTOR_ELT(columns, c), "columns", routine) != n) {
            Rf_error("%s: the columns differ in length", routine);
        }
        column[c] = REAL(VECTOR_ELT(columns, c));
    }
    const int t = thread_count(threads, routine);
    const int blocks = morvane::sweep::check_blocks(n, t);
    SEXP workspace = check_workspace(n, blocks, routine);
    SEXP marks = PROTECT(Rf_allocVector(RAWSXP, n));
    const Status status = morvane::sweep::guarded([&] {
        morvane::sweep::Pool pool(blocks > 1 ? t : 1);
        morvane::sweep::repeated_rows(column, count, n, RAW(workspace), blocks, pool, RAW(marks));
    });
    if (status != Status::kDone) {
        UNPROTECT(2);
        raise_error(status, routine);
    }
    int found = 0;
    for (int i = 0; i < n; ++i) found += RAW(marks)[i];
    SEXP result = PROTECT(Rf_allocVector(INTSXP, found));
    for (int i = 0, k = 0; i < n; ++i)
        if (RAW(marks)[i] != 0) INTEGER(result)[k++] = i + 1;
    UNPROTECT(3);
    return result;
}

// c(sumsq, maxdev) of weights w1, w2 at the locations (x, y).
SEXP sweep_statistic(SEXP x, SEXP y, SEXP w1, SEXP w2) {
    const char *routine = "sweep_statistic";
    const int n = same_length(x, y, w1, w2, "w1", "w2", routine);
    SEXP workspace = PROTECT(new_workspace(n, routine));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
    const Status status = morvane::sweep::unthreaded_statistic(
        REAL(x), REAL(y), n, REAL(w1), REAL(w2), RAW(workspace), REAL(result));
    UNPROTECT(2);
    raise_error(status, routine);
    return result;
}

// list(sumsq, maxdev) of `count` permutations of prop1, prop2 at (x, y), drawn
// from R's generator as permuteobs_ draws them, in order.
SEXP sweep_permutations(SEXP x, SEXP y, SEXP prop1, SEXP prop2, SEXP count) {
    const char *routine = "sweep_permutations";
    const int n = same_length(x, y, prop1, prop2, "prop1", "prop2", routine);
    const int k = permutation_count(count, routine);
    SEXP workspace = PROTECT(new_workspace(n, routine));
    SEXP perm1 = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP perm2 = PROTECT(Rf_allocVector(REALSXP, n));
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, k));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, k));
    SET_STRING_ELT(names, 0, Rf_mkChar("sumsq"));
    SET_STRING_ELT(names, 1, Rf_mkChar("maxdev"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    // Draws from R's generator, whose bracket may raise an R error: nothing
    // here or in unthreaded_permutations needs releasing when it jumps out.
    const Status status = morvane::sweep::unthreaded_permutations(
        REAL(x), REAL(y), n, REAL(prop1), REAL(prop2), k, RAW(workspace), REAL(perm1), REAL(perm2),
        REAL(VECTOR_ELT(result, 0)), REAL(VECTOR_ELT(result, 1)));
    UNPROTECT(5);
    raise_error(status, routine);
    return result;
}

// Each location's root mean square over the four orientations of F1 - F2.
SEXP sweep_differences(SEXP x, SEXP y, SEXP w1, SEXP w2) {
    const char *routine = "sweep_differences";
    const int n = same_length(x, y, w1, w2, "w1", "w2", routine);
    SEXP workspace = PROTECT(new_workspace(n, routine));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    bool held = false;
    const Status status = morvane::sweep::unthreaded_differences(
        REAL(x), REAL(y), n, REAL(w1), REAL(w2), RAW(workspace), REAL(result), &held);
    UNPROTECT(2);
    raise_error(status, routine);
    if (!held) {
        Rf_error(
            "%s: the weights must be finite and non-negative, the largest between 2^-400 "
            "and 2^400",
            routine);
    }
    return result;
}

// What a run of n locations holds natively, in bytes, before anything is
// made, for the memory check: the sweep's plan of a survey of `columns`
// distinct x and `ranks` distinct y (Batched::footprint()) while it is made
// and once made, its observed statistic and its run on `threads` threads,
// and the threaded pair loop's statistic and run; `stream` TRUE when the
// run is given R's stream to draw. A named double vector, with `banded` 1
// for the sweep's banded form.
SEXP run_footprint(SEXP n, SEXP columns, SEXP ranks, SEXP threads, SEXP stream) {
    const char *routine = "run_footprint";
    const int size = whole_number(n, "n", 0, INT_MAX, routine);
    const int x = whole_number(columns, "columns", 0, INT_MAX, routine);
    const int y = whole_number(ranks, "ranks", 0, INT_MAX, routine);
    const int t = thread_count(threads, routine);
    if (TYPEOF(stream) != LGLSXP || XLENGTH(stream) != 1 || LOGICAL(stream)[0] == NA_LOGICAL) {
        Rf_error("%s: 'stream' must be TRUE or FALSE", routine);
    }
    const bool drawn = LOGICAL(stream)[0] == TRUE;
    namespace sw = morvane::sweep;
    const sw::BatchFootprint f = sw::Batched::footprint(size, x, y, t);
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 7));
    double *r = REAL(result);
    r[0] = f.banded ? 1.0 : 0.0;
    r[1] = static_cast<double>(f.making);
    r[2] = static_cast<double>(f.plan);
    r[3] = static_cast<double>(sw::sweep_statistic_bytes(f, size));
    r[4] = static_cast<double>(sw::sweep_run_bytes(f, size, t, drawn));
    r[5] = static_cast<double>(sw::pairs_statistic_bytes(size));
    r[6] = static_cast<double>(sw::pairs_run_bytes(size, drawn));
    set_names(result, {"banded", "plan_making", "plan", "sweep_statistic", "sweep_run",
                       "pairs_statistic", "pairs_run"});
    UNPROTECT(1);
    return result;
}

// Patterns of the exact test: of the 2^n exchange patterns of prop1, prop2
// at the rescaled coordinates x, y, those from `first` on, `count` of them,
// on `threads` threads (enumerate/enumerate.h); R runs a test in a few such
// calls and moves its bar between them. With `keep` TRUE: list(sumsq,
// maxdev, interrupted), the statistics of patterns first .. first + count -
// 1. With `keep` FALSE: list(counts, undefined, recomputed, interrupted) over
// the Gray code's ranks first .. first + count - 1 (ranges that cover 0 ..
// 2^n - 1 cover every pattern once), `counts` a 2 x 2 matrix of the
// patterns as extreme as `observed` (c(sumsq, maxdev)) up to `allowance`,
// as R/p_value.R counts them (rows sumsq, maxdev; columns greater, less).
// Ctrl-C stops the threads and sets `interrupted`; threads the system
// refuses warn as the runs' do.
SEXP exact_enumerate(SEXP x, SEXP y, SEXP prop1, SEXP prop2, SEXP threads, SEXP keep, SEXP observed,
                     SEXP allowance, SEXP first, SEXP count) {
    namespace en = morvane::sweep::enumerate;
    const char *routine = "exact_enumerate";
    const int n = same_length(x, y, prop1, prop2, "prop1", "prop2", routine);
    const int t = thread_count(threads, routine);
    if (TYPEOF(keep) != LGLSXP || XLENGTH(keep) != 1 || LOGICAL(keep)[0] == NA_LOGICAL) {
        Rf_error("%s: 'keep' must be TRUE or FALSE", routine);
    }
    const bool values = LOGICAL(keep)[0] == TRUE;
    const int most = values ? en::kMostValueLocations : en::kMostCountLocations;
    if (n < 1 || n > most) {
        Rf_error("%s: %s for 1 to %d locations, not %d", routine,
                 values ? "values are kept" : "patterns are counted", most, n);
    }
    // Whole numbers below 2^n <= 2^50, exact as doubles.
    const double all = std::ldexp(1.0, n);
    const double from = Rf_asReal(first), size = Rf_asReal(count);
    if (TYPEOF(first) != REALSXP || XLENGTH(first) != 1 || TYPEOF(count) != REALSXP ||
        XLENGTH(count) != 1 || !(from >= 0.0 && size >= 1.0 && from + size <= all) ||
        from != std::floor(from) || size != std::floor(size)) {
        Rf_error("%s: 'first' and 'count' must be whole numbers, count >= 1, first + count <= 2^n",
                 routine);
    }
    if (values && size > static_cast<double>(R_XLEN_T_MAX)) {
        Rf_error("%s: 'count' is too large", routine);
    }
    en::Thresholds th{0.0, 0.0, 0.0, 0.0};
    if (!values) {
        if (TYPEOF(observed) != REALSXP || XLENGTH(observed) != 2 ||
            std::isnan(REAL(observed)[0]) || std::isnan(REAL(observed)[1])) {
            Rf_error("%s: 'observed' must be c(sumsq, maxdev), not NaN", routine);
        }
        if (TYPEOF(allowance) != REALSXP || XLENGTH(allowance) != 1 ||
            !(REAL(allowance)[0] >= 0.0 && std::isfinite(REAL(allowance)[0]))) {
            Rf_error("%s: 'allowance' must be one finite number >= 0", routine);
        }
        th = en::thresholds(REAL(observed)[0], REAL(observed)[1], n, REAL(allowance)[0]);
    }
    const en::Survey survey{REAL(x), REAL(y), REAL(prop1), REAL(prop2), n};
    const char *names[] = {"sumsq", "maxdev", "counts", "undefined", "recomputed", "interrupted"};
    SEXP result = PROTECT(Rf_allocVector(VECSXP, values ? 3 : 4));
    SEXP rnames = PROTECT(Rf_allocVector(STRSXP, values ? 3 : 4));
    for (int k = 0; k < (values ? 2 : 3); ++k) {
        SET_STRING_ELT(rnames, k, Rf_mkChar(names[values ? k : k + 2]));
    }
    SET_STRING_ELT(rnames, values ? 2 : 3, Rf_mkChar("interrupted"));
    Rf_setAttrib(result, R_NamesSymbol, rnames);
    SEXP stopped = Rf_allocVector(LGLSXP, 1);  // not R's shared FALSE: it may be set
    SET_VECTOR_ELT(result, values ? 2 : 3, stopped);
    LOGICAL(stopped)[0] = FALSE;
    SEXP counts = R_NilValue;
    if (values) {
        SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(size)));
        SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(size)));
    } else {
        counts = Rf_allocMatrix(REALSXP, 2, 2);
        SET_VECTOR_ELT(result, 0, counts);
        SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP rows = PROTECT(Rf_allocVector(STRSXP, 2));
        SEXP columns = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(rows, 0, Rf_mkChar("sumsq"));
        SET_STRING_ELT(rows, 1, Rf_mkChar("maxdev"));
        SET_STRING_ELT(columns, 0, Rf_mkChar("greater"));
        SET_STRING_ELT(columns, 1, Rf_mkChar("less"));
        SET_VECTOR_ELT(dimnames, 0, rows);
        SET_VECTOR_ELT(dimnames, 1, columns);
        Rf_setAttrib(counts, R_DimNamesSymbol, dimnames);
        UNPROTECT(3);
        SET_VECTOR_ELT(result, 1, Rf_allocVector(REALSXP, 1));
        SET_VECTOR_ELT(result, 2, Rf_allocVector(REALSXP, 1));
    }
    // A time limit or other R error that the poll for Ctrl-C catches is kept
    // here and raised again once the run's C++ objects are gone.
    SEXP caught = PROTECT(Rf_allocVector(VECSXP, 1));
    // No R allocation from here until the run's C++ objects are gone.
    Status status;
    int ran[2] = {0, 0};
    {
        RHost host(caught);
        const en::Exchange exchange = en::library_exchange();
        const std::uint64_t at = static_cast<std::uint64_t>(from);
        const std::uint64_t many = static_cast<std::uint64_t>(size);
        if (values) {
            status = en::enumerate_values(survey, exchange, at, many, t, host,
                                          REAL(VECTOR_ELT(result, 0)), REAL(VECTOR_ELT(result, 1)));
        } else {
            en::Counts c;
            status = en::enumerate_counts(survey, exchange, th, at, many, t, host, &c);
            for (int s = 0; s < 2; ++s) {
                for (int tail = 0; tail < 2; ++tail)
                    REAL(counts)[s + 2 * tail] = c.extreme[s][tail];
            }
            REAL(VECTOR_ELT(result, 1))[0] = c.undefined;
            REAL(VECTOR_ELT(result, 2))[0] = c.recomputed;
        }
        ran[0] = host.started();
        ran[1] = host.asked();
    }
    if (status == Status::kInterrupted) LOGICAL(stopped)[0] = TRUE;
    raise_caught(caught);
    warn_refused(ran);
    UNPROTECT(3);
    raise_error(status, routine);
    return result;
}

}  // extern "C"

namespace {

// R's table holds routines of every signature as DL_FUNC; the step through
// void (*)(void), the type that stands for any function, says so to the
// compiler.
template <class F>
DL_FUNC routine(F *f) {
    return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace

extern "C" {

// R copies the table, so it lives on the stack: the library keeps no state.
attribute_visible void R_init_morvane_sweep(DllInfo *dll) {
    const R_CallMethodDef routines[] = {{"sweep_statistic", routine(&sweep_statistic), 4},
                                        {"sweep_permutations", routine(&sweep_permutations), 5},
                                        {"sweep_differences", routine(&sweep_differences), 4},
                                        {"sweep_plan", routine(&sweep_plan), 3},
                                        {"sweep_plan_statistic", routine(&sweep_plan_statistic), 4},
                                        {"pairs_statistic", routine(&pairs_statistic), 5},
                                        {"sweep_run", routine(&sweep_run), 6},
                                        {"pairs_run", routine(&pairs_run), 7},
                                        {"sweep_round", routine(&sweep_round), 2},
                                        {"skip_draws", routine(&skip_draws), 1},
                                        {"stream_draws", routine(&stream_draws), 3},
                                        {"exact_enumerate", routine(&exact_enumerate), 10},
                                        {"axis_ties", routine(&axis_ties), 5},
                                        {"repeated_rows", routine(&repeated_rows), 2},
                                        {"value_summary", routine(&value_summary), 2},
                                        {"ordered_sum", routine(&ordered_sum), 1},
                                        {"library_inputs", routine(&library_inputs), 7},
                                        {"run_footprint", routine(&run_footprint), 5},
                                        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

}  // extern "C"
