// axes.h: what the R checks of a survey need to know about one axis of
// coordinates, from one sort of its values instead of R's unique() and
// sort() over every location (init.cpp's axis_ties).
#ifndef MORVANE_SWEEP_AXES_H
#define MORVANE_SWEEP_AXES_H

#include <cstddef>
#include <cstdint>

namespace morvane::sweep {

struct AxisTies {
    double distinct = 0;  // distinct values (-0.0 and 0.0 one value, as in unique())
    double rescaled = 0;  // distinct values after the library's rescaling
    double near = 0;      // neighbouring distinct values less than near_below apart
};

// The workspace axis_ties() takes for n values.
inline std::size_t axis_workspace_bytes(int n) {
    return 2 * sizeof(std::uint64_t) * static_cast<std::size_t>(n > 0 ? n : 0);
}

// The counts of AxisTies for the n values v, each rescaled as morvane_
// rescales coordinates (R's library_rescaled(): ((v - lo) + shift) / (hi -
// lo), lo the smaller of `start` and the least value, hi the larger of
// -start and the greatest), sorting in `workspace` (axis_workspace_bytes(n)
// bytes, 8-byte aligned). False, with *ties unchanged, when a value is not
// finite. Allocates nothing and throws nothing.
bool axis_ties(const double *v, int n, double near_below, double start, double shift,
               void *workspace, AxisTies *ties);

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_AXES_H
