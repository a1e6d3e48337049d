// init.cpp: the sweep library's interface to R: three routines for .Call,
// registered when R loads the library (R_init_morvane_sweep, its only export).
//
// Each routine checks its arguments, makes every array an R vector and hands
// them to its run_* function (run.cpp), which does the work on plain arrays.
//
// Memory: every array, the workspace included, is an R vector, so an R error
// (R's allocator failing, or GetRNGstate refusing a corrupt .Random.seed)
// leaves nothing behind when it jumps out. The computations allocate nothing
// and throw nothing; the run_* functions turn any C++ exception into a
// status, and an R error is raised only after they return, from a frame
// without C++ objects that need destroying. R_CheckUserInterrupt is never
// called: R handles Ctrl-C between the chunks of permutations it asks for.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>

#include "sweep.h"

namespace {

using morvane::sweep::Status;

void raise(Status status, const char *routine) {
    if (status == Status::kNoMemory) Rf_error("%s: out of memory", routine);
    if (status != Status::kDone) Rf_error("%s: internal error", routine);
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

// A whole number of permutations from 0 to INT_MAX.
int permutation_count(SEXP count, const char *routine) {
    if ((TYPEOF(count) != INTSXP && TYPEOF(count) != REALSXP) || XLENGTH(count) != 1) {
        Rf_error("%s: 'count' must be a single number", routine);
    }
    const double c = Rf_asReal(count);
    if (!(c >= 0.0 && c <= INT_MAX) || c != std::floor(c)) {
        Rf_error("%s: 'count' must be a whole number from 0 to %d", routine, INT_MAX);
    }
    return static_cast<int>(c);
}

}  // namespace

extern "C" {

// c(sumsq, maxdev) of weights w1, w2 at the locations (x, y).
SEXP sweep_statistic(SEXP x, SEXP y, SEXP w1, SEXP w2) {
    const char *routine = "sweep_statistic";
    const int n = same_length(x, y, w1, w2, "w1", "w2", routine);
    SEXP workspace = PROTECT(new_workspace(n, routine));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, 2));
    const Status status = morvane::sweep::run_statistic(REAL(x), REAL(y), n, REAL(w1), REAL(w2),
                                                        RAW(workspace), REAL(result));
    UNPROTECT(2);
    raise(status, routine);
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
    // here or in run_permutations needs releasing when it jumps out.
    const Status status = morvane::sweep::run_permutations(
        REAL(x), REAL(y), n, REAL(prop1), REAL(prop2), k, RAW(workspace), REAL(perm1), REAL(perm2),
        REAL(VECTOR_ELT(result, 0)), REAL(VECTOR_ELT(result, 1)));
    UNPROTECT(5);
    raise(status, routine);
    return result;
}

// Each location's root mean square over the four orientations of F1 - F2.
SEXP sweep_differences(SEXP x, SEXP y, SEXP w1, SEXP w2) {
    const char *routine = "sweep_differences";
    const int n = same_length(x, y, w1, w2, "w1", "w2", routine);
    SEXP workspace = PROTECT(new_workspace(n, routine));
    SEXP result = PROTECT(Rf_allocVector(REALSXP, n));
    bool held = false;
    const Status status = morvane::sweep::run_differences(REAL(x), REAL(y), n, REAL(w1), REAL(w2),
                                                          RAW(workspace), REAL(result), &held);
    UNPROTECT(2);
    raise(status, routine);
    if (!held) {
        Rf_error(
            "%s: the weights must be finite and non-negative, the largest between 2^-400 "
            "and 2^400",
            routine);
    }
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
                                        {nullptr, nullptr, 0}};
    R_registerRoutines(dll, nullptr, routines, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}

}  // extern "C"
