// host_rng.cpp: the bridge to R's random-number generator, the only file of
// the library that includes an R header. Each routine is a plain forward.
#include "../internal.h"

#include <R_ext/Random.h>

#include "morvane.h"

extern "C" {

MORVANE_EXPORT void rndstart_(void) { GetRNGstate(); }

MORVANE_EXPORT void rndend_(void) { PutRNGstate(); }

MORVANE_EXPORT double unifrnd_(void) { return unif_rand(); }

MORVANE_EXPORT double normrnd_(void) { return norm_rand(); }

}  // extern "C"
