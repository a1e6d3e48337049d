// unthreaded.cpp: the work of the unthreaded .Call routines of init.cpp
// (sweep_statistic, sweep_permutations, sweep_differences) on plain arrays
// and on the calling thread: the reference plan, then one evaluation, a
// sequence of permutations or the map's differences. No C++ exception
// leaves these functions (guarded(), sweep.h); init.cpp raises the R error
// for the status they return.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <type_traits>

#include "sweep.h"

namespace morvane::sweep {

// An R error raised in permute() jumps over unthreaded_permutations' frame,
// which is safe only while every object there has nothing to destroy.
static_assert(std::is_trivially_destructible<Plan>::value,
              "unthreaded_permutations keeps a Plan in a frame that an R error may jump over");

Status unthreaded_statistic(const double *x, const double *y, int n, const double *w1,
                            const double *w2, void *workspace, double *out) {
    Plan plan;
    return guarded([&] {
        prepare(x, y, n, workspace, &plan);
        evaluate(&plan, x, y, w1, w2, &out[0], &out[1]);
    });
}

Status unthreaded_permutations(const double *x, const double *y, int n, const double *prop1,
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

Status unthreaded_differences(const double *x, const double *y, int n, const double *w1,
                              const double *w2, void *workspace, double *out, bool *held) {
    Plan plan;
    *held = false;
    return guarded([&] {
        prepare(x, y, n, workspace, &plan);
        *held = differences(&plan, w1, w2, out);
    });
}

}  // namespace morvane::sweep
