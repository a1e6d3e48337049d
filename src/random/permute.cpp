// permute.cpp: permuteobs_, one random exchange of two populations'
// proportions, location by location, followed by renormalisation.
#include "../internal.h"

#include "exchange.h"
#include "morvane.h"

using morvane::exchange_populations;

extern "C" MORVANE_EXPORT void permuteobs_(const double *prop1, const double *prop2, const int *n,
                                           double *perm1, double *perm2) {
    rndstart_();
    exchange_populations(prop1, prop2, *n, perm1, perm2, [] { return unifrnd_(); });
    rndend_();
}
