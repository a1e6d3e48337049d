// enumerate.cpp: the exact test's enumeration of enumerate.h.
//
// The counting form and its bound. Write u = 2^-53. Take a pattern: first
// and second are the two arrays its exchange puts into population 1 and 2
// before renormalising, S and T their totals, and for a location i and an
// orientation o, A and B the sums of first and second over the quadrant
// (exact reals of the given doubles). The statistic's exact difference there
// is D = |A / S - B / T|; the kernel's is d = |fl(F1 - F2)|, where
// Exchange::errors bounds |F1 - A / S| <= e1 and |F2 - B / T| <= e2 (the
// library's exchange derives its bounds in exchange.cpp), so
//     |d - D| <= e1 + e2 + u (1 + e1 + e2).                             (1)
//
// Here every proportion is rounded once to a multiple of U = 2^-51 (an
// integer below 2^52, held in a double): the state of a pattern is, per
// orientation and location, the sum a of the rounded `first` over the
// quadrant, and the rounded total s of `first`; the rounded sums of the two
// populations together over each quadrant (c) and in all (g) do not depend
// on the pattern, so b = c - a and t = g - s. All of these are integers
// below 2^53: every addition and subtraction is exact, so a step of the Gray
// code (one location exchanged or put back) adds or takes the location's
// difference q - p to the quadrants that hold it and to s, exactly, and no
// error builds up along the sequence. Each rounded value is off by at most
// U / 2, so |a U - A| <= n U / 2 and |s U - S| <= n U / 2, and, with A <= S,
//     |a / s - A / S| <= (|a U - A| + |s U - S|) / (s U) <= n / s,
// and likewise n / t for b / t. The difference is then evaluated in floating
// point as |fl(fl(a r1) - fl(b r2))|, r1 = fl(1 / s), r2 = fl(1 / t): each
// product is off by at most 2u (1 + u) (a / s <= 1), the subtraction by u
// of a value at most 1 + 4u: 6u together. So every difference d~ here
// satisfies
//     |d - d~| <= E = e1 + e2 + u (1 + e1 + e2) + n / s + n / t + 6u,    (2)
// which is computed rounded up (times 1 + 2^-30, far more than its few
// roundings) with 2^-1000 added for underflow in the kernel's quotients.
//
// The statistics. maxdev is a quarter of the sum of the four orientations'
// maxima; a maximum moves by at most the largest error of its terms, and the
// kernel's three additions and the four here add 3u each of the result:
//     |maxdev - maxdev~| <= E + 8u (maxdev~ + E).
// sumsq is compared as r = sqrt(sumsq / n). Over the 4n differences of a
// pattern (a vector), r = |d|_2 / (2 sqrt(n)) up to rounding, and the
// triangle inequality gives | |d|_2 - |d~|_2 | <= |d - d~|_2 <= 2 sqrt(n) E,
// so the exact roots differ by at most E. The kernel's sum of squares
// rounds each square and its n - 1 additions per orientation, then three
// more, and the division and the root add u each: a relative (n + 7) u / 2
// on r; the sum here takes its 4 m terms (m = n rounded up to a multiple of
// 4) in two or four lanes of at most 2 m each and then adds the lanes: with
// the square, the division and the root at most (m + 4) u on r. So
//     |r - r~| <= E + (n + 4m + 16) u (r~ + E) (1 + 2^-6) + 2^-500,
// the last term for squares that underflow. Both statistics are at most
// 1 + E, so the comparisons below add 4u for their own rounding.
//
// A pattern counts towards a tail when its value, moved by the bound towards
// the threshold, still passes it, and does not when, moved away, it still
// fails; otherwise (ties with the observed value within the bound, a total
// of one population near zero, where n / s grows) the kernel evaluates it.
// The counts are therefore exactly those of the kernel's values. A pattern
// with no `first` at all is 0 / 0, NaN, and counts towards all four; one
// with no `second` goes to the kernel (whether t comes out 0 depends on the
// library's branch).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "../../test/quadrant_kernels.h"
#include "../threads/pool.h"
#include "../threads/rounds.h"
#include "enumerate.h"

namespace morvane::sweep::enumerate {

void pattern_statistics(const Survey &survey, const Exchange &exchange, std::uint64_t pattern,
                        double *w1, double *w2, double *sumsq, double *maxdev) {
    exchange.weights(survey, pattern, w1, w2);
    for (int i = 0; i < survey.n; ++i) {
        if (std::isnan(w1[i]) || std::isnan(w2[i])) {
            *sumsq = std::numeric_limits<double>::quiet_NaN();
            *maxdev = std::numeric_limits<double>::quiet_NaN();
            return;
        }
    }
    morvane::detail::average_orientations(survey.x, survey.y, w1, w2, survey.n, sumsq, maxdev);
}

Thresholds thresholds(double sumsq, double maxdev, int n, double allowance) {
    // As count_at_least() and count_at_most() of R/p_value.R form them.
    const double rms = std::sqrt(sumsq / n);
    return {rms - allowance, rms + allowance, maxdev - allowance, maxdev + allowance};
}

unsigned extreme_flags(double sumsq, double maxdev, int n, const Thresholds &th) {
    // A NaN in either statistic marks the pattern undefined for both
    // (mark_undefined_permutations() in R/statistics.R).
    if (std::isnan(sumsq) || std::isnan(maxdev)) return 15u;
    const double rms = std::sqrt(sumsq / n);
    return (rms >= th.sumsq_low ? 1u : 0u) | (rms <= th.sumsq_high ? 2u : 0u) |
           (maxdev >= th.maxdev_low ? 4u : 0u) | (maxdev <= th.maxdev_high ? 8u : 0u);
}

namespace {

// Runs part(p) for every p in [0, parts) on a pool of `threads` threads
// while the calling thread waits, asking the host about Ctrl-C
// (threads/rounds.h, as the threaded runs do): on Ctrl-C the pool skips the
// parts not yet started and every thread is joined before this returns
// false. The host is asked once as the parts start. The threads start
// through the host, as the runs' do: those the system refuses leave the
// work to those that started, and the host is told (report_refusal()).
template <class Part>
bool run_parts(int threads, int parts, Host &host, Part &part) {
    threads = std::max(threads, 1);
    Pool pool(threads, host);
    report_refusal(pool, threads, host);
    Poller poller(host);
    return evaluate_while(
        pool, poller, [&] { pool.run(parts, part); }, [&] { return !poller.interrupted(); });
}

// The patterns of a range in parts of `per` = 2^bits (the last one may be
// shorter): parts of a few milliseconds, so that Ctrl-C is answered soon
// and the threads share the work evenly; at most 2^most_parts of them.
struct Parts {
    std::uint64_t first, count, per;
    int parts;
    Parts(std::uint64_t first_, std::uint64_t count_, int fewest_bits, int most_parts)
        : first(first_), count(count_) {
        int bits = fewest_bits;
        while ((count >> bits) >= (std::uint64_t{1} << most_parts)) ++bits;
        per = std::uint64_t{1} << bits;
        parts = static_cast<int>((count + per - 1) / per);
    }
    std::uint64_t start(int p) const { return first + static_cast<std::uint64_t>(p) * per; }
    std::uint64_t size(int p) const { return std::min(per, first + count - start(p)); }
};

// The two loops of the walk over the lanes, written once for W lanes a
// vector: 2 (one SSE2 or NEON register, whose masks and selects every target
// compiles to vector instructions) and, on x86-64 CPUs that run it, 4 with
// AVX2 (the target is set on the entry points, into which the bodies are
// inlined). Both give the same counts: which one runs changes the order of
// the estimate's sum of squares, which the bound allows for, and nothing
// else.
template <int W>
struct Lanes;
template <>
struct Lanes<2> {
    typedef double v __attribute__((vector_size(16)));
    typedef std::int64_t m __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
    typedef double v __attribute__((vector_size(32)));
    typedef std::int64_t m __attribute__((vector_size(32)));
};

#define MORVANE_WALK_INLINE inline __attribute__((always_inline))

// Holds a vector product rounded before an addition can take it, as
// rounded_product() (internal.h) does a scalar one: no compiler flag can
// fuse it into a multiply-add. By reference, since passing a four-lane
// vector by value changes the ABI without AVX. Clang checks the operands of
// inline assembly against the target of the function they are written in
// (none here), so there the product goes through memory.
template <class V>
MORVANE_WALK_INLINE void hold(V &p) {
#if defined(__clang__)
    __asm__("" : "+m"(p));
#elif defined(__x86_64__)
    __asm__("" : "+x"(p));
#elif defined(__aarch64__)
    __asm__("" : "+w"(p));
#else
    __asm__("" : "+m"(p));
#endif
}

// a[j] += value where mask[j] is all ones, j < lanes (a multiple of W):
// adding +0.0 elsewhere changes nothing.
template <int W>
MORVANE_WALK_INLINE void add_body(double *a, const std::int64_t *mask, int lanes, double value) {
    typedef typename Lanes<W>::v V;
    typedef typename Lanes<W>::m M;
    std::int64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const M b = M{} + bits;
    for (int j = 0; j < lanes; j += W) {
        V x;
        M m;
        std::memcpy(&x, a + j, sizeof x);
        std::memcpy(&m, mask + j, sizeof m);
        x = x + (V)(b & m);
        std::memcpy(a + j, &x, sizeof x);
    }
}

// Over the four orientations' `pad` lanes each: the sum of the squares of
// |a r1 - (c - a) r2| and the sum of the four orientations' maxima.
template <int W>
MORVANE_WALK_INLINE void sums_body(const double *a, const double *c, int pad, double r1, double r2,
                                   double *squares, double *maxima) {
    typedef typename Lanes<W>::v V;
    typedef typename Lanes<W>::m M;
    const V v1 = V{} + r1, v2 = V{} + r2;
    const M magnitude = M{} + std::int64_t{0x7FFFFFFFFFFFFFFF};
    V sq = V{};
    double top_sum = 0.0;
    for (int o = 0; o < 4; ++o) {
        V top = V{};
        for (int j = o * pad; j < (o + 1) * pad; j += W) {
            V x, y;
            std::memcpy(&x, a + j, sizeof x);
            std::memcpy(&y, c + j, sizeof y);
            V first = x * v1, second = (y - x) * v2;
            hold(first);
            hold(second);
            const V d = (V)((M)(first - second) & magnitude);
            V square = d * d;
            hold(square);
            sq = sq + square;
            top = d > top ? d : top;
        }
        double m = top[0];
        for (int k = 1; k < W; ++k) m = std::max(m, top[k]);
        top_sum = top_sum + m;
    }
    double total = 0.0;
    for (int k = 0; k < W; ++k) total = total + sq[k];
    *squares = total;
    *maxima = top_sum;
}

struct WalkKernels {
    void (*add)(double *a, const std::int64_t *mask, int lanes, double value);
    void (*sums)(const double *a, const double *c, int pad, double r1, double r2, double *squares,
                 double *maxima);
};

void add_2(double *a, const std::int64_t *mask, int lanes, double value) {
    add_body<2>(a, mask, lanes, value);
}
void sums_2(const double *a, const double *c, int pad, double r1, double r2, double *squares,
            double *maxima) {
    sums_body<2>(a, c, pad, r1, r2, squares, maxima);
}
#if MORVANE_HAVE_AVX2_KERNEL
__attribute__((target("avx2"))) void add_4(double *a, const std::int64_t *mask, int lanes,
                                           double value) {
    add_body<4>(a, mask, lanes, value);
}
__attribute__((target("avx2"))) void sums_4(const double *a, const double *c, int pad, double r1,
                                            double r2, double *squares, double *maxima) {
    sums_body<4>(a, c, pad, r1, r2, squares, maxima);
}
#endif

WalkKernels walk_kernels() {
#if MORVANE_HAVE_AVX2_KERNEL
    if (__builtin_cpu_supports("avx2")) return {add_4, sums_4};
#endif
    return {add_2, sums_2};
}

constexpr double kUnit = 0x1p-53;  // u
constexpr double kFixed = 0x1p51;  // 1 / U

// The survey in fixed point, for the counting form. Lane (o, i), orientation
// o and location i, is element o * pad + i of the lanes; lanes of i >= n
// hold nothing.
struct Fixed {
    int n = 0, pad = 0, lanes = 0;  // pad: n rounded up to a multiple of 4
    bool usable = false;            // false: every pattern goes to the kernel
    WalkKernels kernels{};
    std::vector<std::int64_t> mask;  // [k * lanes + l]: -1 where k is in lane l's quadrant
    std::vector<double> both;        // c: both populations' rounded sums over the quadrant
    std::vector<double> p, q;        // each location's rounded proportions, in units U
    std::vector<int> nonzero;        // bit 0: prop1 != 0, bit 1: prop2 != 0
    double grand = 0.0;              // g: every rounded proportion
    double off = 0.0;                // a bound on |S + T - 2|
};

// Whether location k is in the quadrant of location i in orientation o: the
// kernel's comparisons (inclusive; a NaN coordinate is in no quadrant).
bool in_quadrant(const Survey &s, int o, int i, int k) {
    const bool left = s.x[k] <= s.x[i], right = s.x[k] >= s.x[i];
    const bool below = s.y[k] <= s.y[i], above = s.y[k] >= s.y[i];
    switch (o) {
        case 0:
            return left && below;
        case 1:
            return left && above;
        case 2:
            return right && above;
        default:
            return right && below;
    }
}

Fixed make_fixed(const Survey &s) {
    Fixed f;
    const int n = s.n;
    f.n = n;
    f.pad = (n + 3) / 4 * 4;
    f.lanes = 4 * f.pad;
    f.kernels = walk_kernels();
    // Sized by construction: the out-of-line members of std::vector
    // (assign, resize) would be exported from the library.
    f.mask = std::vector<std::int64_t>(static_cast<std::size_t>(n) * f.lanes, 0);
    f.both = std::vector<double>(f.lanes, 0.0);
    f.p = std::vector<double>(n);
    f.q = std::vector<double>(n);
    f.nonzero = std::vector<int>(n);
    bool usable = true;
    for (int k = 0; k < n; ++k) {
        const double p = s.prop1[k], q = s.prop2[k];
        // Proportions are finite, at least 0 and at most 1; anything else
        // goes to the kernel.
        if (!(p >= 0.0 && p <= 1.0 && q >= 0.0 && q <= 1.0)) usable = false;
        f.p[k] = usable ? std::round(p * kFixed) : 0.0;  // p * 2^51 is exact; U / 2 at most
        f.q[k] = usable ? std::round(q * kFixed) : 0.0;  // (whatever the rounding mode)
        f.nonzero[k] = (p != 0.0 ? 1 : 0) | (q != 0.0 ? 2 : 0);
        f.grand = f.grand + f.p[k] + f.q[k];  // integers below 2^53: exact
    }
    // Every sum of rounded proportions is at most g; below 3 * 2^51 they all
    // stay integers below 2^53.
    if (!(f.grand < 0x3p51)) usable = false;
    f.usable = usable;
    if (!usable) return f;
    for (int k = 0; k < n; ++k) {
        for (int o = 0; o < 4; ++o) {
            for (int i = 0; i < n; ++i) {
                if (!in_quadrant(s, o, i, k)) continue;
                const int l = o * f.pad + i;
                f.mask[static_cast<std::size_t>(k) * f.lanes + l] = -1;
                f.both[l] = f.both[l] + f.p[k] + f.q[k];
            }
        }
    }
    // S + T is the grand total of the proportions, within n U / 2 + n U / 2
    // of g U; |g U - 2| is exact for g U in [1, 4], and 1 + 2^-40 covers the
    // rounding of the sum.
    f.off = rounded_product(
        std::fabs(rounded_product(f.grand, 1.0 / kFixed) - 2.0) + rounded_product(n, 1.0 / kFixed),
        1.0 + 0x1p-40);
    return f;
}

// One part's counts.
struct Tally {
    std::uint64_t extreme[4] = {0, 0, 0, 0};
    std::uint64_t undefined = 0, recomputed = 0;
    void add(unsigned flags) {
        for (int b = 0; b < 4; ++b) extreme[b] += (flags >> b) & 1u;
    }
};

// -1 undecided, else whether v (within e) reaches `low` / is at most `high`.
int at_least(double v, double e, double low) {
    if (v - e >= low) return 1;
    if (v + e < low) return 0;
    return -1;
}
int at_most(double v, double e, double high) {
    if (v + e <= high) return 1;
    if (v - e > high) return 0;
    return -1;
}

// The Gray-code walk over one part's patterns: ranks first .. first + count
// - 1, pattern r ^ (r >> 1) at rank r; from one rank to the next, one
// location changes (bit ctz(r) of the pattern).
class Walk {
  public:
    Walk(const Survey &survey, const Exchange &exchange, const Fixed &fixed, const Thresholds &th)
        : s_(survey),
          ex_(exchange),
          f_(fixed),
          th_(th),
          a_(fixed.lanes),
          w1_(survey.n),
          w2_(survey.n) {}

    void run(std::uint64_t first, std::uint64_t count, Tally *tally) {
        start(first ^ (first >> 1));
        tally_pattern(tally);
        for (std::uint64_t r = first + 1; r < first + count; ++r) {
            flip(__builtin_ctzll(r));
            tally_pattern(tally);
        }
    }

  private:
    void start(std::uint64_t pattern) {
        pattern_ = pattern;
        for (double &v : a_) v = 0.0;
        s_fixed_ = 0.0;
        nonzero1_ = nonzero2_ = 0;
        if (!f_.usable) return;
        for (int k = 0; k < f_.n; ++k) {
            const bool exchanged = ((pattern >> k) & 1u) != 0;
            const double v = exchanged ? f_.q[k] : f_.p[k];
            add(k, v);
            s_fixed_ = s_fixed_ + v;
            count_nonzero(k, exchanged, 1);
        }
    }

    void count_nonzero(int k, bool exchanged, int sign) {
        const int nz = f_.nonzero[k];
        const int first = exchanged ? (nz >> 1) & 1 : nz & 1;
        const int second = exchanged ? nz & 1 : (nz >> 1) & 1;
        nonzero1_ += sign * first;
        nonzero2_ += sign * second;
    }

    // a += v where location k is in the lane's quadrant (adding +0.0
    // elsewhere changes nothing).
    void add(int k, double v) {
        f_.kernels.add(a_.data(), f_.mask.data() + static_cast<std::size_t>(k) * f_.lanes, f_.lanes,
                       v);
    }

    void flip(int k) {
        const bool was = ((pattern_ >> k) & 1u) != 0;
        pattern_ ^= std::uint64_t{1} << k;
        if (!f_.usable) return;
        const double delta = was ? f_.p[k] - f_.q[k] : f_.q[k] - f_.p[k];
        add(k, delta);
        s_fixed_ = s_fixed_ + delta;
        count_nonzero(k, was, -1);
        count_nonzero(k, !was, 1);
    }

    void tally_pattern(Tally *tally) {
        if (f_.usable && nonzero1_ == 0) {
            // Population 1 is empty: 0 / 0 at every location.
            tally->add(15u);
            ++tally->undefined;
            return;
        }
        const int flags = f_.usable && nonzero2_ > 0 ? approximate() : -1;
        if (flags >= 0) {
            tally->add(static_cast<unsigned>(flags));
            return;
        }
        double sumsq = 0.0, maxdev = 0.0;
        pattern_statistics(s_, ex_, pattern_, w1_.data(), w2_.data(), &sumsq, &maxdev);
        ++tally->recomputed;
        if (std::isnan(sumsq) || std::isnan(maxdev)) ++tally->undefined;
        tally->add(extreme_flags(sumsq, maxdev, s_.n, th_));
    }

    // The flags from the fixed-point state, or -1 when the bound cannot
    // settle one of them.
    int approximate() const {
        Estimate e;
        if (!estimate(&e)) return -1;
        const int f0 = at_least(e.rms, e.rms_bound, th_.sumsq_low);
        const int f1 = at_most(e.rms, e.rms_bound, th_.sumsq_high);
        const int f2 = at_least(e.maxdev, e.maxdev_bound, th_.maxdev_low);
        const int f3 = at_most(e.maxdev, e.maxdev_bound, th_.maxdev_high);
        if (f0 < 0 || f1 < 0 || f2 < 0 || f3 < 0) return -1;
        return f0 | (f1 << 1) | (f2 << 2) | (f3 << 3);
    }

  public:
    // The estimate of `pattern` from a state formed afresh (for the tests).
    bool estimate_at(std::uint64_t pattern, Estimate *out) {
        start(pattern);
        return f_.usable && nonzero1_ > 0 && nonzero2_ > 0 && estimate(out);
    }

  private:
    // The statistics from the fixed-point state with their bounds (the
    // comparisons' 4u included); false where no bound can be formed.
    bool estimate(Estimate *out) const {
        const double s = s_fixed_, t = f_.grand - s_fixed_;
        if (!(s > 0.0 && t > 0.0)) return false;
        const int n = s_.n;
        const double half = rounded_product(0.5, n);
        const SumErrors e =
            ex_.errors(n, f_.off, std::max(0.0, s - half) / kFixed, (s + half) / kFixed,
                       std::max(0.0, t - half) / kFixed, (t + half) / kFixed);
        const double r1 = 1.0 / s, r2 = 1.0 / t;
        const double lib = e.first + e.second + rounded_product(kUnit, 1.0 + e.first + e.second);
        const double bound =
            rounded_product(lib + rounded_product(n, r1) + rounded_product(n, r2) + 6.0 * kUnit,
                            1.0 + 0x1p-30) +
            0x1p-1000;
        if (!(bound < 0.25)) return false;
        double squares = 0.0, maxima = 0.0;
        f_.kernels.sums(a_.data(), f_.both.data(), f_.pad, r1, r2, &squares, &maxima);
        const double maxdev = 0.25 * maxima;
        const double sumsq = 0.25 * squares;
        const double rms = std::sqrt(sumsq / n);
        const double e_maxdev = bound + rounded_product(8.0 * kUnit, maxdev + bound) + 4.0 * kUnit;
        const double growth = rounded_product(n + rounded_product(4.0, f_.pad) + 16.0, kUnit);
        const double e_rms = bound +
                             rounded_product(rounded_product(growth, rms + bound), 1.0 + 0x1p-6) +
                             0x1p-500 + 4.0 * kUnit;
        *out = {rms, maxdev, e_rms, e_maxdev};
        return true;
    }

    const Survey &s_;
    const Exchange &ex_;
    const Fixed &f_;
    const Thresholds &th_;
    std::vector<double> a_;  // first's sums over each lane's quadrant, units U
    double s_fixed_ = 0.0;   // first's total, units U
    int nonzero1_ = 0, nonzero2_ = 0;
    std::uint64_t pattern_ = 0;
    std::vector<double> w1_, w2_;  // the kernel's weights
};

}  // namespace

bool estimate(const Survey &survey, const Exchange &exchange, std::uint64_t pattern,
              Estimate *out) {
    const Fixed fixed = make_fixed(survey);
    const Thresholds none{0.0, 0.0, 0.0, 0.0};
    Walk walk(survey, exchange, fixed, none);
    return walk.estimate_at(pattern, out);
}

namespace {

// Whether first .. first + count - 1 is a range of patterns of n locations.
bool in_range(int n, std::uint64_t first, std::uint64_t count) {
    const std::uint64_t all = std::uint64_t{1} << n;
    return count >= 1 && first < all && count <= all - first;
}

}  // namespace

Status enumerate_values(const Survey &survey, const Exchange &exchange, std::uint64_t first,
                        std::uint64_t count, int threads, Host &host, double *sumsq,
                        double *maxdev) {
    return guarded([&] {
        const int n = survey.n;
        if (n < 1 || n > kMostValueLocations || !in_range(n, first, count)) {
            return Status::kFailed;
        }
        const Parts parts(first, count, 8, 12);
        auto part = [&](int p) {
            std::vector<double> w1(n), w2(n);
            const std::uint64_t from = parts.start(p), to = from + parts.size(p);
            for (std::uint64_t j = from; j < to; ++j) {
                pattern_statistics(survey, exchange, j, w1.data(), w2.data(), &sumsq[j - first],
                                   &maxdev[j - first]);
            }
        };
        return run_parts(threads, parts.parts, host, part) ? Status::kDone : Status::kInterrupted;
    });
}

Status enumerate_counts(const Survey &survey, const Exchange &exchange, const Thresholds &th,
                        std::uint64_t first, std::uint64_t count, int threads, Host &host,
                        Counts *counts) {
    return guarded([&] {
        const int n = survey.n;
        if (n < 1 || n > kMostCountLocations || !in_range(n, first, count)) {
            return Status::kFailed;
        }
        const Fixed fixed = make_fixed(survey);
        const Parts parts(first, count, 10, 18);
        std::atomic<std::uint64_t> total[6];
        for (std::atomic<std::uint64_t> &t : total) t.store(0);
        auto part = [&](int p) {
            Walk walk(survey, exchange, fixed, th);
            Tally tally;
            walk.run(parts.start(p), parts.size(p), &tally);
            // Whole numbers: the sum is the same in any order.
            for (int b = 0; b < 4; ++b) total[b].fetch_add(tally.extreme[b]);
            total[4].fetch_add(tally.undefined);
            total[5].fetch_add(tally.recomputed);
        };
        if (!run_parts(threads, parts.parts, host, part)) return Status::kInterrupted;
        for (int b = 0; b < 4; ++b) counts->extreme[b / 2][b % 2] = static_cast<double>(total[b]);
        counts->undefined = static_cast<double>(total[4]);
        counts->recomputed = static_cast<double>(total[5]);
        return Status::kDone;
    });
}

}  // namespace morvane::sweep::enumerate
