// draws.cpp: the random exchange of the two populations, drawn from R's
// generator exactly as permuteobs_ draws it, so a sweep run tests the same
// exchange patterns as the pair loop from the same seed and leaves R's
// generator in the same state.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <R_ext/Random.h>

#include "sweep.h"

namespace morvane::sweep {

void permute(const double *prop1, const double *prop2, int n, double *perm1, double *perm2) {
    // permuteobs_ (src/random/permute.cpp) line for line: one batch of draws
    // per call; one deviate per location in index order, whether or not it
    // exchanges, and 0.5 keeps the pair; S summed in index order; the second
    // population divided by 2 - S.
    GetRNGstate();
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = unif_rand();
        const double a = prop1[i];
        const double b = prop2[i];
        const double first = u > 0.5 ? b : a;
        const double second = u > 0.5 ? a : b;
        perm1[i] = first;
        perm2[i] = second;
        s = s + first;
    }
    PutRNGstate();
    if (n > 0) {
        const double t = 2.0 - s;
        for (int i = 0; i < n; ++i) {
            perm1[i] = perm1[i] / s;
            perm2[i] = perm2[i] / t;
        }
    }
}

}  // namespace morvane::sweep
