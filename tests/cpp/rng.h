// rng.h: splitmix64, the one small fixed generator behind every input of the
// tests and the benchmarks, so that every run sees the same data.
#ifndef MORVANE_TESTS_RNG_H
#define MORVANE_TESTS_RNG_H

#include "internal.h"  // no fused multiply-add here either

#include <cstdint>

namespace data {

struct Rng {
    std::uint64_t state;
    explicit Rng(std::uint64_t seed) : state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * 0x1.0p-53; }               // [0, 1)
    double open_uniform() { return ((next() >> 11) + 0.5) * 0x1.0p-53; }  // (0, 1), as R's
    int below(int k) { return static_cast<int>(next() % static_cast<std::uint64_t>(k)); }
};

}  // namespace data

#endif  // MORVANE_TESTS_RNG_H
