// fake_host.h: the scripted stand-ins for R's generator and for the C heap
// that the unit-test binary links in place of R, and bit comparisons.
#ifndef MORVANE_TESTS_FAKE_HOST_H
#define MORVANE_TESTS_FAKE_HOST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace fake {

// Every call of the generator functions appends a letter: 'S' GetRNGstate,
// 'P' PutRNGstate, 'u' unif_rand, 'n' norm_rand.
extern std::string log;

// Deviates handed out by unif_rand and norm_rand in turn; when the script
// runs out, the generator repeats its last value (0.25 if it is empty).
void script(std::vector<double> deviates);

// Clears the log and the script.
void reset();

// Makes allocation number `countdown` from now (1 = the next) and every one
// after it fail, until disarm(). The allocation count since arming is kept.
void fail_allocations_from(int countdown);
void disarm();
int allocations();  // blocks handed out since the last reset_heap()
int live_blocks();  // blocks handed out and not yet released
void reset_heap();

}  // namespace fake

// Bit pattern of a double, for comparisons that see NaN payloads, -0.0 and
// the last unit in the last place.
inline std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Same bits, except that all NaNs count as one value: a NaN's sign and payload
// are not the program's to fix (IEEE leaves them open, x86 makes its default
// NaN negative, and GCC may rewrite |a|*|a| as a*a), so no kernel can promise
// them.
inline bool same_bits(double a, double b) { return bits(a) == bits(b) || (a != a && b != b); }

inline ::testing::AssertionResult SameBits(const char *a_expr, const char *b_expr, double a,
                                           double b) {
    if (same_bits(a, b)) return ::testing::AssertionSuccess();
    std::ostringstream out;
    out.precision(17);
    out << a_expr << " = " << a << " (0x" << std::hex << bits(a) << std::dec << ") and " << b_expr
        << " = " << b << " (0x" << std::hex << bits(b) << ") differ in their bits";
    return ::testing::AssertionFailure() << out.str();
}
#define EXPECT_SAME_BITS(a, b) EXPECT_PRED_FORMAT2(SameBits, a, b)

inline double from_bits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

#endif  // MORVANE_TESTS_FAKE_HOST_H
