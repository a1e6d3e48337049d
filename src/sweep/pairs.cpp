// pairs.cpp: the plain pair loop, the sweep's fallback for weights its fixed
// point cannot hold. It repeats teststat_'s arithmetic operation for
// operation, so its results are teststat_'s bits.
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cmath>

#include "sweep.h"

namespace morvane::sweep {

namespace {

// Whether j counts for i in orientation o: teststat_ reflects the
// coordinates (y; then x; then y again) and keeps x[i] >= x[j] and
// y[i] >= y[j]; -a >= -b is b >= a for every value, NaN included (false).
inline bool counts(int o, double xi, double yi, double xj, double yj) {
    switch (o) {
        case 0:
            return xi >= xj && yi >= yj;
        case 1:
            return xi >= xj && yj >= yi;
        case 2:
            return xj >= xi && yj >= yi;
        default:
            return xj >= xi && yi >= yj;
    }
}

}  // namespace

void pair_statistic(const double *x, const double *y, int n, const double *w1, const double *w2,
                    double *sumsq, double *maxdev) {
    *sumsq = 0.0;
    *maxdev = 0.0;
    if (n <= 0) return;
    for (int o = 0; o < 4; ++o) {
        // F1, F2 summed over j in index order, S over i in index order, the
        // average over o in order: the orders of teststat_.
        double s = 0.0, m = 0.0;
        for (int i = 0; i < n; ++i) {
            double f1 = 0.0, f2 = 0.0;
            for (int j = 0; j < n; ++j) {
                if (counts(o, x[i], y[i], x[j], y[j])) {
                    f1 = f1 + w1[j];
                    f2 = f2 + w2[j];
                }
            }
            const double d = std::fabs(f1 - f2);
            if (d > m) m = d;
            s = s + rounded_product(d, d);
        }
        *sumsq = rounded_product(0.25, s) + *sumsq;
        *maxdev = rounded_product(0.25, m) + *maxdev;
    }
}

}  // namespace morvane::sweep
