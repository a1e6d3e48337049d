// exchange.h: one random exchange of two populations' proportions, location
// by location, followed by renormalisation. permuteobs_ (permute.cpp) and
// the sweep library (sweep/draws.cpp) both run this one body, so that from
// the same seed they exchange the same locations, get the same bits and
// leave R's generator in the same state. The caller brackets the call with
// the generator's start and end (GetRNGstate/PutRNGstate or their wrappers).
#ifndef MORVANE_RANDOM_EXCHANGE_H
#define MORVANE_RANDOM_EXCHANGE_H

#include "../internal.h"

namespace morvane {

// draw() returns one uniform deviate from R's generator.
template <class Draw>
inline void exchange_populations(const double *prop1, const double *prop2, int n, double *perm1,
                                 double *perm2, Draw draw) {
    // Exactly one deviate per location, in index order, whether or not it
    // exchanges; 0.5 itself keeps the pair. Both inputs are read before either
    // output is written, so perm1, perm2 may be prop1, prop2.
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        const double u = draw();
        const double a = prop1[i];
        const double b = prop2[i];
        const double first = u > 0.5 ? b : a;
        const double second = u > 0.5 ? a : b;
        perm1[i] = first;
        perm2[i] = second;
        s = s + first;
    }
    if (n > 0) {
        // The two arrays hold 2 together, so the second total is 2 - S; no
        // second sum is formed.
        const double t = 2.0 - s;
        for (int i = 0; i < n; ++i) {
            perm1[i] = perm1[i] / s;
            perm2[i] = perm2[i] / t;
        }
    }
}

}  // namespace morvane

#endif
