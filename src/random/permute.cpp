// permute.cpp: permuteobs_, one random exchange of two populations'
// proportions, location by location, followed by renormalisation.
#include "../internal.h"

#include "morvane.h"

extern "C" MORVANE_EXPORT void permuteobs_(const double *prop1, const double *prop2, const int *n,
                                           double *perm1, double *perm2) {
    const int count = *n;
    rndstart_();
    // Exactly one deviate per location, in index order, whether or not it
    // exchanges; 0.5 itself keeps the pair. Both inputs are read before either
    // output is written, so perm1, perm2 may be prop1, prop2.
    double s = 0.0;
    for (int i = 0; i < count; ++i) {
        const double u = unifrnd_();
        const double a = prop1[i];
        const double b = prop2[i];
        const double first = u > 0.5 ? b : a;
        const double second = u > 0.5 ? a : b;
        perm1[i] = first;
        perm2[i] = second;
        s = s + first;
    }
    rndend_();
    if (count > 0) {
        // The two arrays hold 2 together, so the second total is 2 - S; no
        // second sum is formed.
        const double t = 2.0 - s;
        for (int i = 0; i < count; ++i) {
            perm1[i] = perm1[i] / s;
            perm2[i] = perm2[i] / t;
        }
    }
}
