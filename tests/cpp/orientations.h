// orientations.h: the order of teststat_'s four quadrant orientations,
// (x, y), (x, -y), (-x, -y), (-x, y), as the reflections that take copies of
// the coordinates from one orientation to the next. Every test, the fuzz
// target and the benchmarks that visit the orientations one by one go
// through this.
#ifndef MORVANE_TESTS_ORIENTATIONS_H
#define MORVANE_TESTS_ORIENTATIONS_H

#include <vector>

namespace orient {

// Reflects copies that hold orientation o - 1 into orientation o, o = 0..3:
// y is negated before orientations 1 and 3, x before orientation 2, and
// orientation 0 is the coordinates as given. Negation flips the sign bit
// only, so it is exact for every value.
inline void reflect_into(int o, std::vector<double> &xw, std::vector<double> &yw) {
    if (o == 1 || o == 3)
        for (double &v : yw) v = -v;
    if (o == 2)
        for (double &v : xw) v = -v;
}

}  // namespace orient

#endif  // MORVANE_TESTS_ORIENTATIONS_H
