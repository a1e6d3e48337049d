// fake_host.h: the scripted stand-ins for R's generator and for the C heap
// that the unit-test binary links in place of R, and the GoogleTest form of
// the bit comparison (bits.h).
#ifndef MORVANE_TESTS_FAKE_HOST_H
#define MORVANE_TESTS_FAKE_HOST_H

#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "bits.h"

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

// Failure message of EXPECT_SAME_BITS: both values with their bit patterns.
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

#endif  // MORVANE_TESTS_FAKE_HOST_H
