// kernel_body.h: the body of the batched sweep's kernels, written once with
// the vector extensions of GCC and Clang and compiled per target: include it
// only in kernels_baseline.cpp (the baseline: SSE2 on x86-64, NEON on arm64),
// kernels_avx2.cpp and kernels_avx512.cpp, whose entry points carry the target
// attribute. Everything here is always inlined into those entry points and
// has internal linkage, so each file gets its own copy built for its own
// instruction set and no copy can reach a caller built for a plainer CPU.
// Vectors are passed by reference only: passing wide vectors by value
// changes the calling convention between targets.
#ifndef MORVANE_SWEEP_BATCH_KERNEL_BODY_H
#define MORVANE_SWEEP_BATCH_KERNEL_BODY_H

#if !defined(__GNUC__)
#error "the batched sweep needs the vector extensions of GCC or Clang"
#endif

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "../../internal.h"
#include "../reference/wide_sums.h"
#include "../sweep.h"
#include "kernels.h"

#define MORVANE_BATCH_INLINE inline __attribute__((always_inline))

namespace morvane::sweep::batch {
namespace {

// K lanes of 64-bit integers (unsigned and signed) and of doubles.
template <int K>
struct Vectors {
    typedef std::uint64_t U __attribute__((vector_size(8 * K)));
    typedef std::int64_t S __attribute__((vector_size(8 * K)));
    typedef double D __attribute__((vector_size(8 * K)));
};

// A running sum of squares of 64-bit values, exact in 192 bits, without
// branches on the carries (which are as random as the data).
#if defined(__SIZEOF_INT128__)
struct Square192 {
    __extension__ typedef unsigned __int128 u128;
    u128 low, high;  // the sums of the squares' low words and of their high words
    MORVANE_BATCH_INLINE void clear() {
        low = 0;
        high = 0;
    }
    MORVANE_BATCH_INLINE void add_square(std::uint64_t d) {
        const u128 sq = static_cast<u128>(d) * d;
        low += static_cast<std::uint64_t>(sq);
        high += static_cast<std::uint64_t>(sq >> 64);
    }
    // d^2 * count, below 2^160.
    MORVANE_BATCH_INLINE void add_square(std::uint64_t d, std::uint64_t count) {
        const u128 sq = static_cast<u128>(d) * d;
        low += static_cast<u128>(static_cast<std::uint64_t>(sq)) * count;
        high += static_cast<u128>(static_cast<std::uint64_t>(sq >> 64)) * count;
    }
    // v * 2^shift, shift < 128.
    MORVANE_BATCH_INLINE void add_shifted(std::uint64_t v, int shift) {
        if (shift < 64) {
            low += static_cast<u128>(v) << shift;
        } else {
            high += static_cast<u128>(v) << (shift - 64);
        }
    }
    // low + high * 2^64 in three words. Each sum stays below 2^128: at most
    // 2^33 squares (of up to 2^31 locations) of words below 2^64.
    MORVANE_BATCH_INLINE void words(std::uint64_t *w) const {
        w[0] = static_cast<std::uint64_t>(low);
        const u128 mid = (low >> 64) + static_cast<std::uint64_t>(high);
        w[1] = static_cast<std::uint64_t>(mid);
        w[2] = static_cast<std::uint64_t>(high >> 64) + static_cast<std::uint64_t>(mid >> 64);
    }
};
#else
struct Square192 {
    wide::Sum192 sum;
    MORVANE_BATCH_INLINE void clear() { sum = wide::Sum192(); }
    MORVANE_BATCH_INLINE void add_square(std::uint64_t d) { sum.add(wide::mul_wide(d, d)); }
    MORVANE_BATCH_INLINE void add_square(std::uint64_t d, std::uint64_t count) {
        const wide::U128 sq = wide::mul_wide(d, d);
        for (std::uint64_t c = 0; c < count; ++c) sum.add(sq);
    }
    MORVANE_BATCH_INLINE void add_shifted(std::uint64_t v, int shift) {
        const int word = shift / 64, bit = shift % 64;
        std::uint64_t add[3] = {0, 0, 0};
        add[word] = v << bit;
        if (bit != 0 && word < 2) add[word + 1] = v >> (64 - bit);
        std::uint64_t c = 0;
        for (int i = 0; i < 3; ++i) {
            const std::uint64_t t = sum.limb[i] + add[i];
            const std::uint64_t t2 = t + c;
            c = (t < add[i] ? 1 : 0) + (t2 < t ? 1 : 0);
            sum.limb[i] = t2;
        }
    }
    MORVANE_BATCH_INLINE void words(std::uint64_t *w) const {
        for (int i = 0; i < 3; ++i) w[i] = sum.limb[i];
    }
};
#endif

// How far ahead the loops that read through an index prefetch.
constexpr int kAhead = 16;

// How a kernel writes whole cache lines that it will not read again soon
// (Lines::put(p, v, bytes), then Lines::fence() before the part ends): the
// plain stores here, or each target's non-temporal ones (no read for
// ownership, no eviction of the trees), defined in its own file with its
// target attribute.
struct PlainLines {
    static MORVANE_BATCH_INLINE void put(std::uint64_t *p, const void *v, std::size_t bytes) {
        std::memcpy(p, v, bytes);
    }
    static MORVANE_BATCH_INLINE void fence() {}
};

// The kernels in named groups, each a class of static functions over K
// lanes, all always inlined into the entry points of MORVANE_BATCH_KERNELS:
//   LaneSums            a part's running exact sums of squares and maxima;
//   Kernel              the lanes' arithmetic that the groups below share:
//                       vectors in memory, the exchange and the fixed point
//                       per lane, Fenwick trees of K lanes, the four
//                       orientations, records, the stop check; and in it
//   Kernel::ScaleScans  stage 1, the scale: scan_largest, scan_truncated;
//   Kernel::Loads       stage 2, the load: load (single tree), pass1 (banded);
//   Kernel::Sweeps      stage 3, the sweep: pass2 (banded), single (single
//                       tree).

// The running sums of one part: per lane the squares (three words), each
// orientation's largest difference, and where some D was undetermined.
// It holds only vectors and scalars, so that the compiler can keep them
// in registers; the exact sums it folds into, rarely, lie outside.
template <int K>
struct LaneSums {
    typedef typename Vectors<K>::U U;
    Square192 *squares;  // [K]
    U largest[4];
    U undetermined;
    U total1, total2;
    // Squares of groups of one location, in the lanes: with d = h 2^32 + l,
    // d^2 = l^2 + 2 h l 2^32 + h^2 2^64, each 32 x 32-bit product summed
    // in two 32-bit halves (ll0 its low halves, ll1 its high ones), so no
    // sum can wrap before 2^32 additions; folded into squares before.
    U ll0, ll1, hl0, hl1, hh0, hh1;
    std::uint64_t pending;
    MORVANE_BATCH_INLINE void start(const Work &w, Square192 *exact) {
        squares = exact;
        for (int l = 0; l < K; ++l) squares[l].clear();
        for (U &l : largest) l = U{};
        undetermined = U{};
        std::memcpy(&total1, w.total1, sizeof total1);
        std::memcpy(&total2, w.total2, sizeof total2);
        ll0 = ll1 = hl0 = hl1 = hh0 = hh1 = U{};
        pending = 0;
    }
    MORVANE_BATCH_INLINE void fold() {
        for (int l = 0; l < K; ++l) {
            squares[l].add_shifted(ll0[l], 0);
            squares[l].add_shifted(ll1[l], 32);
            squares[l].add_shifted(hl0[l], 33);
            squares[l].add_shifted(hl1[l], 65);
            squares[l].add_shifted(hh0[l], 64);
            squares[l].add_shifted(hh1[l], 96);
        }
        ll0 = ll1 = hl0 = hl1 = hh0 = hh1 = U{};
        pending = 0;
    }
    MORVANE_BATCH_INLINE void add_squares(const U &d) {
        const U low32 = U{} + std::uint64_t{0xFFFFFFFF};
        const U l = d & low32, h = d >> 32;
        const U ll = l * l, hl = h * l, hh = h * h;
        ll0 += ll & low32;
        ll1 += ll >> 32;
        hl0 += hl & low32;
        hl1 += hl >> 32;
        hh0 += hh & low32;
        hh1 += hh >> 32;
    }
    // Adds the four differences q (D modulo 2^64) of a group of `count`
    // locations: each |D| squared `count` times, exactly, as evaluate()
    // does.
    MORVANE_BATCH_INLINE void add(const U (&q)[4], std::uint64_t count) {
        for (int o = 0; o < 4; ++o) {
            const U u = q[o];
            const U minus = U{} - u;
            const U plus = (U)(u <= total1);  // D = u is possible
            // D = u - 2^64 is possible: 0 < -u <= T2 (u = 0 is D = 0).
            const U negative = (U)((minus - std::uint64_t{1}) < total2);
            undetermined |= plus & negative;
            const U d = (u & plus) | (minus & ~plus);  // |D|
            const U more = (U)(d > largest[o]);
            largest[o] = (d & more) | (largest[o] & ~more);
            if (count == 1) {
                add_squares(d);
            } else {
                for (int l = 0; l < K; ++l) squares[l].add_square(d[l], count);
            }
        }
        pending += 4;
        if (pending >= (std::uint64_t{1} << 31)) fold();
    }
    // Into acc, exactly (192-bit additions and maxima).
    MORVANE_BATCH_INLINE void merge(Accum *acc) {
        fold();
        for (int l = 0; l < K; ++l) {
            std::uint64_t part[3];
            squares[l].words(part);
            std::uint64_t c = 0;
            for (int w = 0; w < 3; ++w) {
                const std::uint64_t a = acc->squares[w][l], b = part[w];
                const std::uint64_t s = a + b;
                const std::uint64_t s2 = s + c;
                c = (s < a ? 1 : 0) + (s2 < s ? 1 : 0);
                acc->squares[w][l] = s2;
            }
            for (int o = 0; o < 4; ++o)
                if (largest[o][l] > acc->largest[o][l]) acc->largest[o][l] = largest[o][l];
            acc->undetermined[l] |= undetermined[l];
        }
    }
};

template <int K, class Lines>
struct Kernel {
    // The lanes' arithmetic that every group uses.
    typedef typename Vectors<K>::U U;
    typedef typename Vectors<K>::S S;
    typedef typename Vectors<K>::D D;

    static MORVANE_BATCH_INLINE U &at(std::uint64_t *p, std::size_t e) {
        return *reinterpret_cast<U *>(p + e * K);
    }
    static MORVANE_BATCH_INLINE const U &at(const std::uint64_t *p, std::size_t e) {
        return *reinterpret_cast<const U *>(p + e * K);
    }
    // v into the K words at p (aligned to their size, whole cache lines).
    static MORVANE_BATCH_INLINE void put(std::uint64_t *p, const U &v) {
        Lines::put(p, &v, sizeof v);
    }

    static MORVANE_BATCH_INLINE void load_doubles(const double *p, D &v) {
        std::memcpy(&v, p, sizeof v);
    }

    // The lanes' selectors of one location: all ones in lane l where bit l
    // of its mask is set.
    static MORVANE_BATCH_INLINE void selector(std::uint16_t mask, U &sel) {
        U index;
        for (int l = 0; l < K; ++l) index[l] = static_cast<std::uint64_t>(l);
        const U bits = ((U{} + static_cast<std::uint64_t>(mask)) >> index) & std::uint64_t{1};
        sel = U{} - bits;
    }

    // The two populations' weights before division: (b, a) in the lanes
    // that exchange the location, (a, b) in the others.
    static MORVANE_BATCH_INLINE void exchanged(double a, double b, const U &sel, D &first,
                                               D &second) {
        std::uint64_t ab, bb;
        std::memcpy(&ab, &a, sizeof ab);
        std::memcpy(&bb, &b, sizeof bb);
        const U ua = U{} + ab, ub = U{} + bb;
        first = (D)((ub & sel) | (ua & ~sel));
        second = (D)((ua & sel) | (ub & ~sel));
    }

    // fixed() of reference/evaluate.cpp in each lane: w * 2^e rounded to the nearest
    // integer, halves up; w * 2^e is exact and below 2^63, so the signed
    // conversions give what the unsigned ones there give.
    static MORVANE_BATCH_INLINE void fixed(const D &w, const D &scale, U &q) {
        const D v = w * scale;
        const S t = __builtin_convertvector(v, S);
        const D back = __builtin_convertvector(t, D);
        const S up = (v - back) >= (D{} + 0.5);  // -1 where it rounds up
        q = (U)(t - up);
    }

    static MORVANE_BATCH_INLINE void tree_add(std::uint64_t *tree, int size, int i, const U &v) {
        for (; i <= size; i += i & -i) at(tree, static_cast<std::size_t>(i)) += v;
    }
    static MORVANE_BATCH_INLINE void tree_prefix(const std::uint64_t *tree, int i, U &sum) {
        U s = {};
        for (; i > 0; i -= i & -i) s += at(tree, static_cast<std::size_t>(i));
        sum = s;
    }
    // The four orientations' D of a group of equal (x, y), in teststat_'s
    // order, by the inclusion and exclusion of reference/evaluate.cpp's
    // sweep: p = P (x_j <= x_i, y_j <= y_i), upto = A (x_j <= x_i), before =
    // A' (x_j < x_i), below_r and below_r1 = B and B' (y_j <= y_i, y_j <
    // y_i), within = Lx, ly = Ly, point = E, total = T.
    static MORVANE_BATCH_INLINE void quadrants(const U &p, const U &upto, const U &before,
                                               const U &below_r, const U &below_r1, const U &within,
                                               const U &ly, const U &point, const U &total,
                                               U (&q)[4]) {
        q[0] = p;
        q[1] = upto - p + ly;
        q[2] = total - before - below_r1 + p - within - ly + point;
        q[3] = below_r - p + within;
    }

    // A Fenwick tree over elements 1 .. size from their values, in place.
    static MORVANE_BATCH_INLINE void tree_build(std::uint64_t *tree, int size) {
        for (int i = 1; i <= size; ++i) {
            const int j = i + (i & -i);
            if (j <= size) at(tree, static_cast<std::size_t>(j)) += at(tree, i);
        }
    }

    // Whether to give up a long part: a stop request, checked at the first
    // position and then every 2^16. The loop then ends as it would at its
    // end (fencing its stores); the caller drops the results of a stopped
    // evaluation. `due` is the next position to check at.
    static MORVANE_BATCH_INLINE bool stop_asked(const Work &w, int position, int &due) {
        if (position < due) return false;
        due = position + (1 << 16);
        return w.parallel != nullptr && w.parallel->stopping();
    }

    static MORVANE_BATCH_INLINE bool located(const Work &w, int i) {
        return w.located == nullptr || w.located[i] != 0;
    }
    // The first sweep position of the run of equal keys that ends at j, in
    // the column that starts at k.
    static MORVANE_BATCH_INLINE int run_start(const std::int32_t *key, int k, int j) {
        int i = j;
        while (i > k && key[i - 1] == key[j]) --i;
        return i;
    }

    static MORVANE_BATCH_INLINE std::uint64_t *record_at(const Work &w, int position) {
        return w.record + static_cast<std::size_t>(position) * w.stride;
    }

    static MORVANE_BATCH_INLINE const U &d_at(const Work &w, int k) {
        return at(w.record + static_cast<std::size_t>(k) * w.stride, kRecordD);
    }

    // Stage 1, the scale: each lane's largest weights, and its weights
    // truncated at the lane's unit, over locations [i0, i1) in index order.
    struct ScaleScans {
        static MORVANE_BATCH_INLINE void scan_largest(const Work &w, int i0, int i1, double *max1,
                                                      double *max2, bool *bad) {
            D m1 = {}, m2 = {};
            bool invalid = false;
            int due = i0;
            for (int i = i0; i < i1; ++i) {
                if (stop_asked(w, i, due)) break;
                if (!located(w, i)) continue;
                const double a = w.prop1[i], b = w.prop2[i];
                // Finite and not below zero (-0.0 passes, as in evaluate()).
                invalid = invalid || !(a >= 0.0 && a <= DBL_MAX && b >= 0.0 && b <= DBL_MAX);
                U sel;
                selector(w.mask[i], sel);
                D f, g;
                exchanged(a, b, sel, f, g);
                const U more1 = (U)(f > m1), more2 = (U)(g > m2);
                m1 = (D)(((U)f & more1) | ((U)m1 & ~more1));
                m2 = (D)(((U)g & more2) | ((U)m2 & ~more2));
            }
            std::memcpy(max1, &m1, sizeof m1);
            std::memcpy(max2, &m2, sizeof m2);
            *bad = invalid;
        }

        static MORVANE_BATCH_INLINE void scan_truncated(const Work &w, int i0, int i1,
                                                        std::uint64_t *sums) {
            D s, t, unit;
            load_doubles(w.s, s);
            load_doubles(w.t, t);
            load_doubles(w.unit, unit);
            U lo1 = {}, hi1 = {}, lo2 = {}, hi2 = {};
            int due = i0;
            for (int i = i0; i < i1; ++i) {
                if (stop_asked(w, i, due)) break;
                if (!located(w, i)) continue;
                U sel;
                selector(w.mask[i], sel);
                D f, g;
                exchanged(w.prop1[i], w.prop2[i], sel, f, g);
                const U v1 = (U) __builtin_convertvector((f / s) * unit, S);
                const U v2 = (U) __builtin_convertvector((g / t) * unit, S);
                lo1 += v1;
                hi1 -= (U)(lo1 < v1);
                lo2 += v2;
                hi2 -= (U)(lo2 < v2);
            }
            for (int l = 0; l < K; ++l) {
                sums[(2 * l + 0) * 2 + 0] = lo1[l];
                sums[(2 * l + 0) * 2 + 1] = hi1[l];
                sums[(2 * l + 1) * 2 + 0] = lo2[l];
                sums[(2 * l + 1) * 2 + 1] = hi2[l];
            }
        }
    };

    // Stage 2, the load: each location's D into its record and the range's D
    // per key (load, the single-tree form), with pass 1 of the banded form.
    struct Loads {
        // The fixed-point weights of each lane at sweep positions, and their
        // running totals.
        struct Loader {
            D s, t, scale;
            U sum1, sum2, over1, over2;
            MORVANE_BATCH_INLINE void start(const Work &w) {
                load_doubles(w.s, s);
                load_doubles(w.t, t);
                load_doubles(w.scale, scale);
                sum1 = sum2 = over1 = over2 = U{};
            }
            // D of sweep position k, prefetching the inputs of position `ahead`
            // (none if negative).
            MORVANE_BATCH_INLINE void d_of(const Work &w, int k, int ahead, U &d) {
                if (ahead >= 0) {
                    const std::int32_t a = w.order[ahead];
                    __builtin_prefetch(w.prop1 + a);
                    __builtin_prefetch(w.prop2 + a);
                    __builtin_prefetch(w.mask + a);
                }
                const std::int32_t i = w.order[k];
                U sel;
                selector(w.mask[i], sel);
                D f, g;
                exchanged(w.prop1[i], w.prop2[i], sel, f, g);
                U q1, q2;
                fixed(f / s, scale, q1);
                fixed(g / t, scale, q2);
                sum1 += q1;
                over1 |= (U)(sum1 < q1);
                sum2 += q2;
                over2 |= (U)(sum2 < q2);
                d = q1 - q2;
            }
            MORVANE_BATCH_INLINE void finish(std::uint64_t *totals, std::uint64_t *carried) const {
                std::memcpy(totals, &sum1, sizeof sum1);
                std::memcpy(totals + K, &sum2, sizeof sum2);
                std::memcpy(carried, &over1, sizeof over1);
                std::memcpy(carried + K, &over2, sizeof over2);
            }
        };

        static MORVANE_BATCH_INLINE void load(const Work &w, int k0, int k1,
                                              std::uint64_t *key_totals, std::uint64_t *totals,
                                              std::uint64_t *carried) {
            Loader loader;
            loader.start(w);
            int due = k0;
            for (int k = k0; k < k1; ++k) {
                if (stop_asked(w, k, due)) break;
                U d;
                loader.d_of(w, k, k + kAhead < k1 ? k + kAhead : -1, d);
                at(w.record + static_cast<std::size_t>(k) * w.stride, 0) = d;
                at(key_totals, static_cast<std::size_t>(w.key[k])) += d;
            }
            loader.finish(totals, carried);
        }

        // Pass 1 of the banded form, over the whole columns of sweep positions
        // [k0, k1): each location's D, into its record at its band position,
        // and a pass in x with a Fenwick tree over bands. Each column goes into
        // the tree before any of its groups is queried, so a query gives the sum
        // over lower bands of x_j <= x_i within the range; with the column
        // prefix A within the range it goes into the group's first record (pass
        // 2 adds what precedes the range). A column with points in several bands
        // also gives each of its runs in one band the column's totals below and
        // above that band. band_totals gets the range's D in each band.
        static MORVANE_BATCH_INLINE void pass1(const Work &w, int k0, int k1,
                                               std::uint64_t *band_totals, std::uint64_t *totals,
                                               std::uint64_t *carried, std::uint64_t *tree) {
            const int bands = w.keys;
            std::memset(tree, 0, sizeof(std::uint64_t) * K * (static_cast<std::size_t>(bands) + 1));
            std::memset(band_totals, 0,
                        sizeof(std::uint64_t) * K * static_cast<std::size_t>(bands));
            Loader loader;
            loader.start(w);
            U prefix = {};
            const std::uint8_t *mark = w.mark;
            const std::int32_t *key = w.key;
            const std::int32_t *bpos = w.bpos;
            int due = k0;
            for (int k = k0; k < k1;) {
                if (stop_asked(w, k, due)) break;
                int end = k + 1;
                while ((mark[end] & kNewColumn) == 0) ++end;
                // A column with points in several bands: at the start of each of
                // its runs in one band, the column's D so far (below the band)
                // goes into the run's pair, and at the run's end the D so far
                // (the band and below), made the D above the band at the end.
                const bool spans = key[k] != key[end - 1];
                U column = {};
                for (int j = k; j < end; ++j) {
                    U d;
                    loader.d_of(w, j, j + kAhead < k1 ? j + kAhead : -1, d);
                    put(record_at(w, bpos[j]) + kRecordD * K, d);
                    if (spans && (j == k || key[j] != key[j - 1]))
                        at(w.aux_sums + static_cast<std::size_t>(w.aux[j]) * 2 * K, 0) = column;
                    column += d;
                    if (spans && (j + 1 == end || key[j + 1] != key[j]))
                        at(w.aux_sums +
                               static_cast<std::size_t>(w.aux[run_start(key, k, j)]) * 2 * K,
                           1) = column;
                    tree_add(tree, bands, key[j] + 1, d);
                    at(band_totals, static_cast<std::size_t>(key[j])) += d;
                }
                const U upto = prefix + column;
                if (spans) {
                    for (int j = k; j < end; ++j) {
                        if (j != k && key[j] == key[j - 1]) continue;
                        U &above = at(w.aux_sums + static_cast<std::size_t>(w.aux[j]) * 2 * K, 1);
                        above = column - above;
                    }
                }
                for (int j = k; j < end; ++j) {
                    if ((mark[j] & kNewPoint) == 0) continue;
                    std::uint64_t *rec = record_at(w, bpos[j]);
                    U lower;
                    tree_prefix(tree, key[j], lower);
                    put(rec + kRecordLower * K, lower);
                    put(rec + kRecordColumn * K, upto);
                }
                prefix = upto;
                k = end;
            }
            Lines::fence();
            loader.finish(totals, carried);
        }
    };

    // Stage 3, the sweep: pass 2 of the banded form, band by band, and the
    // single-tree form; each adds its part's squares and maxima into an Accum.
    struct Sweeps {
        // Pass 2 of the banded form for band b: its points in x order with a
        // Fenwick tree over the band's local y ranks (the in-band part of P),
        // the running row sums Ly and the totals at each rank, then the four
        // quadrants of each group by the inclusion and exclusion of reference/evaluate.cpp:
        //   P = lower + in-band part; A from pass 1; A' = A - column total;
        //   Lx = column below the band + in-band running sum; B, B' = low[r],
        //   low[r - 1] (D at y rank <= r, from band_base). The records are in
        //   band order, so the band reads its own consecutively.
        static MORVANE_BATCH_INLINE void pass2(const Work &w, int b, std::uint64_t *tree,
                                               std::uint64_t *row, std::uint64_t *low, Accum *acc) {
            const int j0 = w.band_start[b], j1 = w.band_start[b + 1];
            const int size = w.band_lo[b + 1] - w.band_lo[b];
            const std::size_t slots = static_cast<std::size_t>(size) + 1;
            std::memset(tree, 0, sizeof(std::uint64_t) * K * slots);
            std::memset(row, 0, sizeof(std::uint64_t) * K * slots);
            std::memset(low, 0, sizeof(std::uint64_t) * K * slots);
            const std::int32_t *list = w.blist;
            const std::uint32_t *info = w.binfo;
            for (int j = j0; j < j1; ++j)
                at(low, info[j] & kRankBits) += at(record_at(w, j), kRecordD);
            at(low, 0) = at(w.band_base, static_cast<std::size_t>(b));
            for (std::size_t r = 1; r < slots; ++r) at(low, r) += at(low, r - 1);
            const U total = at(w.total, 0);
            Square192 exact[K];
            LaneSums<K> sums;
            sums.start(w, exact);
            int range = 0;  // the range of pass 1 that holds sweep position list[j]
            for (int j = j0; j < j1;) {
                int end = j + 1;
                while (end < j1 && (info[end] & kSegmentStart) == 0) ++end;
                while (list[j] >= w.bound[range + 1]) ++range;
                U band_column = {};
                for (int t = j; t < end; ++t) {
                    const U &d = at(record_at(w, t), kRecordD);
                    const int r = static_cast<int>(info[t] & kRankBits);
                    tree_add(tree, size, r, d);
                    at(row, r) += d;
                    band_column += d;
                }
                U below_band = {}, above_band = {};
                if ((info[j] & kManyBands) != 0) {
                    const std::uint64_t *pair =
                        w.aux_sums + static_cast<std::size_t>(w.aux[list[j]]) * 2 * K;
                    below_band = at(pair, 0);
                    above_band = at(pair, 1);
                }
                // What precedes the range in pass 1: its D in the lower bands,
                // and in all.
                const U &lower_before =
                    at(w.lower_before, static_cast<std::size_t>(range) * w.keys + b);
                const U upto =
                    at(record_at(w, j), kRecordColumn) +
                    at(w.before + static_cast<std::size_t>(range) * w.before_stride, 0);  // A
                const U before = upto - below_band - band_column - above_band;            // A'
                U within = below_band;                                                    // Lx
                for (int t = j; t < end;) {
                    int next = t + 1;
                    U point = at(record_at(w, t), kRecordD);  // E
                    while (next < end && (info[next] & kGroupStart) == 0)
                        point += at(record_at(w, next++), kRecordD);
                    within += point;
                    const int r = static_cast<int>(info[t] & kRankBits);
                    U p;
                    tree_prefix(tree, r, p);
                    p += at(record_at(w, t), kRecordLower) + lower_before;
                    U q[4];
                    quadrants(p, upto, before, at(low, r), at(low, r - 1), within, at(row, r),
                              point, total, q);
                    sums.add(q, static_cast<std::uint64_t>(next - t));
                    t = next;
                }
                j = end;
            }
            sums.merge(acc);
        }

        // The single-tree form: reference/evaluate.cpp's sweep in K lanes, over whole
        // columns from k0, starting from the row sums that the locations before
        // k0 leave (start) and their total (before). Where the plan's columns
        // are dense in y (a grid), the prefix sums come from a pass up the row
        // sums per column instead of the tree.
        static MORVANE_BATCH_INLINE void single(const Work &w, int k0, int k1,
                                                const std::uint64_t *start,
                                                const std::uint64_t *before, std::uint64_t *tree,
                                                std::uint64_t *row, Accum *acc) {
            const int ranks = w.ranks;
            at(tree, 0) = U{};
            at(row, 0) = U{};
            for (int r = 1; r <= ranks; ++r) {
                at(row, r) = at(start, r - 1);
                at(tree, r) = at(start, r - 1);
            }
            if (!w.scan_columns) tree_build(tree, ranks);
            const U total = at(w.total, 0);
            const std::uint64_t *below = w.below;
            const std::uint8_t *mark = w.mark;
            const std::int32_t *key = w.key;
            U prefix = at(before, 0);  // A'
            Square192 exact[K];
            LaneSums<K> sums;
            sums.start(w, exact);
            int due = k0;
            for (int k = k0; k < k1;) {
                if (stop_asked(w, k, due)) break;
                int end = k + 1;
                while ((mark[end] & kNewColumn) == 0) ++end;
                U upto = prefix;  // A
                for (int j = k; j < end; ++j) {
                    const U &d = d_at(w, j);
                    if (!w.scan_columns) tree_add(tree, ranks, key[j] + 1, d);
                    at(row, key[j] + 1) += d;
                    upto += d;
                }
                U within = {};  // Lx
                // Dense columns: P by one pass up the row sums, since a column's
                // groups come in ascending y.
                U scanned = {};
                int scanned_to = 0;
                for (int j = k; j < end;) {
                    int next = j + 1;
                    U point = d_at(w, j);  // E
                    while ((mark[next] & kNewPoint) == 0) point += d_at(w, next++);
                    within += point;
                    const int r = key[j] + 1;
                    U p;
                    if (w.scan_columns) {
                        for (; scanned_to < r; ++scanned_to) scanned += at(row, scanned_to + 1);
                        p = scanned;
                    } else {
                        tree_prefix(tree, r, p);
                    }
                    U q[4];
                    quadrants(p, upto, prefix, at(below, r), at(below, r - 1), within, at(row, r),
                              point, total, q);
                    sums.add(q, static_cast<std::uint64_t>(next - j));
                    j = next;
                }
                prefix = upto;
                k = end;
            }
            sums.merge(acc);
        }
    };
};

}  // namespace
}  // namespace morvane::sweep::batch

// Defines the kernels of one target and lane count, each entry point with
// the attribute ATTR and writing lines as LINES says, and a table `table`
// of them named NAME.
#define MORVANE_BATCH_KERNELS(table, NAME, ATTR, K, LINES)                                      \
    namespace {                                                                                 \
    ATTR void table##_scan_largest(const Work &w, int i0, int i1, double *a, double *b,         \
                                   bool *bad) {                                                 \
        Kernel<K, LINES>::ScaleScans::scan_largest(w, i0, i1, a, b, bad);                       \
    }                                                                                           \
    ATTR void table##_scan_truncated(const Work &w, int i0, int i1, std::uint64_t *sums) {      \
        Kernel<K, LINES>::ScaleScans::scan_truncated(w, i0, i1, sums);                          \
    }                                                                                           \
    ATTR void table##_load(const Work &w, int k0, int k1, std::uint64_t *kt, std::uint64_t *t,  \
                           std::uint64_t *c) {                                                  \
        Kernel<K, LINES>::Loads::load(w, k0, k1, kt, t, c);                                     \
    }                                                                                           \
    ATTR void table##_pass1(const Work &w, int k0, int k1, std::uint64_t *bt, std::uint64_t *t, \
                            std::uint64_t *c, std::uint64_t *tree) {                            \
        Kernel<K, LINES>::Loads::pass1(w, k0, k1, bt, t, c, tree);                              \
    }                                                                                           \
    ATTR void table##_pass2(const Work &w, int b, std::uint64_t *tree, std::uint64_t *row,      \
                            std::uint64_t *low, Accum *acc) {                                   \
        Kernel<K, LINES>::Sweeps::pass2(w, b, tree, row, low, acc);                             \
    }                                                                                           \
    ATTR void table##_single(const Work &w, int k0, int k1, const std::uint64_t *s,             \
                             const std::uint64_t *b, std::uint64_t *tree, std::uint64_t *row,   \
                             Accum *acc) {                                                      \
        Kernel<K, LINES>::Sweeps::single(w, k0, k1, s, b, tree, row, acc);                      \
    }                                                                                           \
    const Kernels table = {K,                                                                   \
                           NAME,                                                                \
                           table##_scan_largest,                                                \
                           table##_scan_truncated,                                              \
                           table##_load,                                                        \
                           table##_pass1,                                                       \
                           table##_pass2,                                                       \
                           table##_single};                                                     \
    }

#endif  // MORVANE_SWEEP_BATCH_KERNEL_BODY_H
