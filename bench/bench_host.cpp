// bench_host.cpp: R's four generator functions for the benchmark binary,
// which runs without R: a small fixed generator (splitmix64) stands in.
#include <cstdint>

namespace {
std::uint64_t state = 12345;  // benchmark-only; the library keeps no state
double next_uniform() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    return ((z >> 11) + 0.5) * 0x1.0p-53;  // (0, 1), as unif_rand
}
}  // namespace

extern "C" {
void GetRNGstate(void) {}
void PutRNGstate(void) {}
double unif_rand(void) { return next_uniform(); }
double norm_rand(void) { return next_uniform() - 0.5; }  // never called by the library
}
