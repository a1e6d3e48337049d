// call.cpp: the stream's .Call routine (call.h), the only file of the
// stream that includes R's headers.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <climits>
#include <cmath>
#include <cstdint>

#include "call.h"
#include "stream.h"

namespace {

// A whole number from 0 to `highest` given as one integer or double.
double whole(SEXP v, const char *name, double highest, const char *bound) {
    if ((TYPEOF(v) != INTSXP && TYPEOF(v) != REALSXP) || XLENGTH(v) != 1) {
        Rf_error("stream_draws: '%s' must be a single number", name);
    }
    const double d = Rf_asReal(v);
    if (!(d >= 0.0 && d <= highest) || d != std::floor(d)) {
        Rf_error("stream_draws: '%s' must be a whole number from 0 to %s", name, bound);
    }
    return d;
}

}  // namespace

extern "C" SEXP stream_draws(SEXP seed, SEXP skip, SEXP count) {
    if (TYPEOF(seed) != INTSXP || XLENGTH(seed) > INT_MAX) {
        Rf_error("stream_draws: 'seed' must be an integer vector, as .Random.seed");
    }
    // Every double up to 2^63 is a whole number that fits in 64 bits.
    const auto jump = static_cast<std::uint64_t>(whole(skip, "skip", 0x1p63, "2^63"));
    const auto n = static_cast<R_xlen_t>(whole(count, "count", INT_MAX, "2^31 - 1"));
    // A Stream holds no resources, so R's errors below leave nothing behind.
    morvane::stream::Stream stream;
    if (!morvane::stream::from_seed(INTEGER(seed), static_cast<int>(XLENGTH(seed)), &stream)) {
        return R_NilValue;
    }
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_VECTOR_ELT(result, 0, Rf_allocVector(REALSXP, n));
    SET_VECTOR_ELT(result, 1, Rf_allocVector(INTSXP, stream.seed_length()));
    SET_STRING_ELT(names, 0, Rf_mkChar("deviates"));
    SET_STRING_ELT(names, 1, Rf_mkChar("seed"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    stream.jump(jump);
    stream.draw(REAL(VECTOR_ELT(result, 0)), static_cast<std::size_t>(n));
    stream.to_seed(INTEGER(VECTOR_ELT(result, 1)));
    UNPROTECT(2);
    return result;
}
