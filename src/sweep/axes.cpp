// axes.cpp: one axis's distinct values, rescaling collisions and near ties
// from one radix sort (axes.h).
#include "../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cmath>

#include "axes.h"
#include "reference/radix.h"

namespace morvane::sweep {

bool axis_ties(const double *v, int n, double near_below, double start, double shift,
               void *workspace, AxisTies *ties) {
    std::uint64_t *keys = static_cast<std::uint64_t *>(workspace);
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
        keys[i] = order_key(v[i]);
    }
    AxisTies t;
    if (n > 0) {
        const std::uint64_t *sorted =
            radix_sort(keys, keys + n, n, [](std::uint64_t k) { return k; });
        const double least = key_value(sorted[0]);
        const double greatest = key_value(sorted[n - 1]);
        const double lo = least < start ? least : start;
        const double hi = greatest > -start ? greatest : -start;
        // The rescaling is non-decreasing in v, so equal rescaled values
        // are neighbours among the sorted distinct values.
        auto rescaled = [lo, hi, shift](double u) { return ((u - lo) + shift) / (hi - lo); };
        double before = least, before_rescaled = rescaled(least);
        t.distinct = 1;
        t.rescaled = 1;
        for (int k = 1; k < n; ++k) {
            if (sorted[k] == sorted[k - 1]) continue;
            const double u = key_value(sorted[k]);
            const double r = rescaled(u);
            t.distinct += 1;
            if (r != before_rescaled) t.rescaled += 1;
            if (u - before < near_below) t.near += 1;
            before = u;
            before_rescaled = r;
        }
    }
    *ties = t;
    return true;
}

}  // namespace morvane::sweep
