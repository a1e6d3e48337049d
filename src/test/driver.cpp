// driver.cpp: morvane_, the whole randomisation test in one call: proportions,
// rescaled coordinates, the observed statistics and those of each random
// exchange of the two populations.
#include "../internal.h"

#include <cmath>
#include <cstdint>

#include "morvane.h"

namespace {

// (double)1e25f and (double)1e-16f: the start values of the running extremes
// and the shift added before dividing by the range. They are the widened
// single-precision constants, not 1e25 and 1e-16.
const double kStartMin = 0x1.08b2a2p+83;   // bits 0x45208B2A20000000
const double kStartMax = -0x1.08b2a2p+83;  // bits 0xC5208B2A20000000
const double kShift = 0x1.cd2b2ap-54;      // bits 0x3C9CD2B2A0000000

// Proportions, rescaled coordinates, the observed statistics into element 0
// and those of permutation k into element k, for k = 1 ... perms. The four
// work arrays are all present.
void observed_and_permuted(double *x, double *y, const double *dens1, const double *dens2,
                           const int *n, std::int64_t perms, double *sumsq, double *maxdev,
                           double *perm1, double *perm2, double *prop1, double *prop2) {
    const int count = *n;
    if (count > 0) {
        // One pass for the totals and the extents, in index order. Strict
        // comparisons: a NaN coordinate never replaces an extreme. The R
        // layer forms the same proportions for its one-at-a-time runs and
        // the sweep (library_proportions() in R/native.R: totals in index
        // order, one division per location); a change here must be made
        // there too.
        double s1 = 0.0, s2 = 0.0;
        double xmin = kStartMin, ymin = kStartMin;
        double xmax = kStartMax, ymax = kStartMax;
        for (int i = 0; i < count; ++i) {
            s1 = s1 + dens1[i];
            s2 = s2 + dens2[i];
            if (x[i] < xmin) xmin = x[i];
            if (y[i] < ymin) ymin = y[i];
            if (x[i] > xmax) xmax = x[i];
            if (y[i] > ymax) ymax = y[i];
        }
        const double rx = xmax - xmin;
        const double ry = ymax - ymin;
        // Each operation rounded in this order: subtract, add the shift,
        // divide. A zero range gives +Inf for every location on that axis.
        // library_rescaled() in R/native.R computes the same bits, for the
        // sweep and to find the ranges on which the shift would join distinct
        // coordinates; a change here must be made there too.
        for (int i = 0; i < count; ++i) {
            prop1[i] = dens1[i] / s1;
            prop2[i] = dens2[i] / s2;
            x[i] = ((x[i] - xmin) + kShift) / rx;
            y[i] = ((y[i] - ymin) + kShift) / ry;
        }
    }

    double s = 0.0, m = 0.0;
    teststat_(x, y, n, prop1, prop2, &s, &m);
    sumsq[0] = s;
    maxdev[0] = m;

    // Every permutation starts again from the unpermuted proportions.
    for (std::int64_t k = 1; k <= perms; ++k) {
        permuteobs_(prop1, prop2, n, perm1, perm2);
        teststat_(x, y, n, perm1, perm2, &s, &m);
        sumsq[k] = s;
        maxdev[k] = m;
    }
}

}  // namespace

extern "C" MORVANE_EXPORT void morvane_(double *x, double *y, const double *dens1,
                                        const double *dens2, const int *n, const int *nperm,
                                        double *sumsq, double *maxdev) {
    // nperm is read once; a 64-bit counter keeps k <= nperm and nperm + 1
    // well defined up to nperm = INT_MAX.
    const std::int64_t perms = *nperm;
    const std::int64_t last = perms > 0 ? perms : 0;

    // All four are obtained, then checked together, and released together
    // on the one way out below, whether or not the test ran.
    double *perm1 = morvane::work_alloc(*n);
    double *perm2 = morvane::work_alloc(*n);
    double *prop1 = morvane::work_alloc(*n);
    double *prop2 = morvane::work_alloc(*n);
    if (perm1 != nullptr && perm2 != nullptr && prop1 != nullptr && prop2 != nullptr) {
        observed_and_permuted(x, y, dens1, dens2, n, perms, sumsq, maxdev, perm1, perm2, prop1,
                              prop2);
    } else {
        // No status can be returned and zeros would read as a valid result:
        // mark every element NaN, leave x and y as they were, draw nothing.
        for (std::int64_t k = 0; k <= last; ++k) {
            sumsq[k] = NAN;
            maxdev[k] = NAN;
        }
    }
    morvane::work_free(perm1);
    morvane::work_free(perm2);
    morvane::work_free(prop1);
    morvane::work_free(prop2);
}
