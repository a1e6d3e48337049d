// run.cpp: what each .Call routine of init.cpp computes, on plain arrays:
// the plan, then one evaluation, a run of permutations or the map's
// differences. No C++ exception leaves these functions; init.cpp raises the
// R error for the status they return.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <new>
#include <type_traits>

#include "sweep.h"

namespace morvane::sweep {

namespace {

// Runs work(), turning any C++ exception into a status.
template <class Work>
Status guarded(Work work) {
    try {
        work();
        return Status::kDone;
    } catch (const std::bad_alloc &) {
        return Status::kNoMemory;
    } catch (...) {
        return Status::kFailed;
    }
}

}  // namespace

// An R error raised in permute() jumps over run_permutations' frame, which
// is safe only while every object there has nothing to destroy.
static_assert(std::is_trivially_destructible<Plan>::value,
              "run_permutations keeps a Plan in a frame that an R error may jump over");

Status run_statistic(const double *x, const double *y, int n, const double *w1, const double *w2,
                     void *workspace, double *out) {
    Plan plan;
    return guarded([&] {
        prepare(x, y, n, workspace, &plan);
        evaluate(&plan, x, y, w1, w2, &out[0], &out[1]);
    });
}

Status run_permutations(const double *x, const double *y, int n, const double *prop1,
                        const double *prop2, int count, void *workspace, double *perm1,
                        double *perm2, double *sumsq, double *maxdev) {
    Plan plan;
    Status status = guarded([&] { prepare(x, y, n, workspace, &plan); });
    for (int t = 0; t < count && status == Status::kDone; ++t) {
        // Draws from R's generator outside guarded(), with nothing to
        // release, since its bracket may raise an R error.
        permute(prop1, prop2, n, perm1, perm2);
        status = guarded([&] { evaluate(&plan, x, y, perm1, perm2, &sumsq[t], &maxdev[t]); });
    }
    return status;
}

Status run_differences(const double *x, const double *y, int n, const double *w1, const double *w2,
                       void *workspace, double *out, bool *held) {
    Plan plan;
    *held = false;
    return guarded([&] {
        prepare(x, y, n, workspace, &plan);
        *held = differences(&plan, w1, w2, out);
    });
}

}  // namespace morvane::sweep
