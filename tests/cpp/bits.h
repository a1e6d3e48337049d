// bits.h: the bit patterns of doubles, and the comparison the tests, the fuzz
// target and the benchmarks make of results: the same bits, so that NaN,
// signed zeros and the last unit in the last place all count. Free of
// GoogleTest.
#ifndef MORVANE_TESTS_BITS_H
#define MORVANE_TESTS_BITS_H

#include <cstdint>
#include <cstring>

inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Same bits, except that all NaNs count as one value: a NaN's sign and payload
// are not the program's to fix (IEEE leaves them open, x86 makes its default
// NaN negative, and GCC may rewrite |a|*|a| as a*a), so no kernel can promise
// them.
inline bool same_bits(double a, double b) { return bits(a) == bits(b) || (a != a && b != b); }

#endif  // MORVANE_TESTS_BITS_H
