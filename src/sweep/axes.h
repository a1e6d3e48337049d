// axes.h: what the R checks of a survey need to know about its values,
// coordinates and rows, from passes and sorts on threads instead of R's
// is.finite(), which(), unique(), sort() and duplicated() over every
// location (init.cpp's value_summary, axis_ties and repeated_rows).
#ifndef MORVANE_SWEEP_AXES_H
#define MORVANE_SWEEP_AXES_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "reference/radix.h"

namespace morvane::sweep {

class Parallel;

struct AxisTies {
    double distinct = 0;  // distinct values (-0.0 and 0.0 one value, as in unique())
    double rescaled = 0;  // distinct values after the library's rescaling
    double near = 0;      // neighbouring distinct values less than near_below apart
};

// The blocks that axis_ties() and repeated_rows() sort n values in on
// `threads` threads (radix_blocks()).
inline int check_blocks(int n, int threads) { return radix_blocks(n, threads); }

// The workspace axis_ties() and repeated_rows() take for n values in
// `blocks` blocks.
inline std::size_t check_workspace_bytes(int n, int blocks) {
    return 2 * sizeof(std::uint64_t) * static_cast<std::size_t>(n > 0 ? n : 0) +
           sizeof(std::uint32_t) * ((blocks > 1 ? radix_counts(blocks) : 0) +
                                    4 * static_cast<std::size_t>(blocks > 1 ? blocks : 1));
}

// The counts of AxisTies for the n values v, each rescaled as morvane_
// rescales coordinates (R's library_rescaled(): ((v - lo) + shift) / (hi -
// lo), lo the smaller of `start` and the least value, hi the larger of
// -start and the greatest), sorting in `blocks` blocks (check_blocks()) on
// `parallel` in `workspace` (check_workspace_bytes(n, blocks) bytes,
// 8-byte aligned). The same counts on any number of blocks. False, with
// *ties unchanged, when a value is not finite. Allocates nothing.
bool axis_ties(const double *v, int n, double near_below, double start, double shift,
               void *workspace, int blocks, Parallel &parallel, AxisTies *ties);

// Marks in `candidate` (n bytes, 1 or 0) the rows of the `columns` columns
// (each n doubles) that may equal another row in every column: every row
// that does, and the rare row whose 64-bit digest of its values another
// row shares. -0.0 and 0.0 are taken as equal, and so is every NaN (as
// duplicated() takes them, or more so). Sorts the digests as axis_ties()
// sorts. Allocates nothing.
void repeated_rows(const double *const *columns, int count, int n, void *workspace, int blocks,
                   Parallel &parallel, std::uint8_t *candidate);

// What the checks of a column of values ask of every value, in one pass.
struct ValueSummary {
    double nonfinite = 0;                           // NA, NaN and infinite values
    double negative = 0;                            // values below 0
    double nonzero = 0;                             // values other than 0 (NaN among them)
    double least = HUGE_VAL, greatest = -HUGE_VAL;  // of the values not NaN
    double least_positive = HUGE_VAL;               // of the values above 0
    bool whole = true;  // every value a whole number, none negative (nor NaN)
};

// The summary of the n values v, in `blocks` blocks (check_blocks()) on
// `parallel`, whose per-block results go in `parts` (blocks of them); the
// same on any number of blocks (counts, minima and maxima are exact).
void summarise_values(const double *v, int n, int blocks, Parallel &parallel, ValueSummary *parts,
                      ValueSummary *summary);

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_AXES_H
