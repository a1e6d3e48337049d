// bench_host.cpp: R's four generator functions for the benchmark binary,
// which runs without R: the tests' splitmix64 generator stands in.
#include "../tests/cpp/rng.h"

namespace {
data::Rng host_stream(12345);  // benchmark-only; the library keeps no state
}  // namespace

extern "C" {
void GetRNGstate(void) {}
void PutRNGstate(void) {}
double unif_rand(void) { return host_stream.open_uniform(); }        // (0, 1), as unif_rand
double norm_rand(void) { return host_stream.open_uniform() - 0.5; }  // never called by the library
}
