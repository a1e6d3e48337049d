// draws.cpp: the random exchange of the two populations, drawn from R's
// generator exactly as permuteobs_ draws it, so a sweep run tests the same
// exchange patterns as the pair loop from the same seed and leaves R's
// generator in the same state.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <R_ext/Random.h>

#include "../random/exchange.h"
#include "sweep.h"

namespace morvane::sweep {

void permute(const double *prop1, const double *prop2, int n, double *perm1, double *perm2) {
    // permuteobs_'s own body (random/exchange.h), between the same start
    // and end of R's generator.
    GetRNGstate();
    exchange_populations(prop1, prop2, n, perm1, perm2, [] { return unif_rand(); });
    PutRNGstate();
}

}  // namespace morvane::sweep
