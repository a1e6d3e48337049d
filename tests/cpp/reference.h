// reference.h: the statistic written out again, independently of the
// library, as the plainest loops: one orientation per call, the four
// orientations by negating copies. The tests compare the library with it bit
// for bit.
#ifndef MORVANE_TESTS_REFERENCE_H
#define MORVANE_TESTS_REFERENCE_H

#include "internal.h"  // no fused multiply-add here either

#include <cmath>
#include <vector>

#include "orientations.h"

namespace ref {

inline void dcumulative(const std::vector<double> &x, const std::vector<double> &y,
                        const std::vector<double> &w1, const std::vector<double> &w2, double &sumsq,
                        double &maxdev) {
    sumsq = 0.0;
    maxdev = 0.0;
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        double f1 = 0.0, f2 = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (x[i] >= x[j] && y[i] >= y[j]) {
                f1 = f1 + w1[j];
                f2 = f2 + w2[j];
            }
        }
        double d = std::fabs(f1 - f2);
        if (d > maxdev) maxdev = d;
        sumsq = sumsq + d * d;
    }
}

inline void teststat(std::vector<double> x, std::vector<double> y, const std::vector<double> &w1,
                     const std::vector<double> &w2, double &sumsq, double &maxdev) {
    sumsq = 0.0;
    maxdev = 0.0;
    for (int o = 0; o < 4; ++o) {
        orient::reflect_into(o, x, y);
        double s, m;
        dcumulative(x, y, w1, w2, s, m);
        sumsq = 0.25 * s + sumsq;
        maxdev = 0.25 * m + maxdev;
    }
}

}  // namespace ref

#endif  // MORVANE_TESTS_REFERENCE_H
