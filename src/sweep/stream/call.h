// call.h: the stream's .Call routine, registered with the others in
// init.cpp.
#ifndef MORVANE_STREAM_CALL_H
#define MORVANE_STREAM_CALL_H

#include <Rinternals.h>

extern "C" {

// stream_draws(seed, skip, count): from .Random.seed's integers `seed`,
// skips `skip` deviates (a whole number from 0 to 2^63, as a double) and
// draws `count` (0 to 2^31 - 1): list(deviates, seed), the deviates
// runif(count) would give after runif(skip) and the .Random.seed R would
// hold then; NULL for a generator or state the stream does not reproduce.
// R's generator is neither read nor changed.
SEXP stream_draws(SEXP seed, SEXP skip, SEXP count);
}

#endif  // MORVANE_STREAM_CALL_H
