// kernels.h: what evaluate.cpp hands the batched sweep's kernels (one
// set per instruction set: kernels_baseline.cpp, kernels_avx2.cpp,
// kernels_avx512.cpp) and what they give back. Plain arrays only, so that no
// vector type crosses a call between code compiled for different targets.
//
// Lanes. A kernel evaluates K exchanges at once (K = 2, 4 or 8); every
// per-location quantity is K 64-bit integers side by side, one a lane, in
// arrays whose element e of lane l sits at [e * K + l], aligned to 8 K bytes.
// Each lane carries only D = Q1 - Q2, the difference of the two populations'
// fixed-point sums, modulo 2^64. With T1, T2 the populations' totals (below
// 2^64, as evaluate() needs them), the true D of any cumulative sum lies in
// [-T2, T1]: its wrapped value u is D itself when u <= T1 and D + 2^64 when
// -u <= T2. Only where both hold (|D| near 2^63 with T1 + T2 >= 2^64: a
// quadrant with nearly all of one population and none of the other, at
// totals just above 2^63 units) is D undetermined; such a lane is flagged
// and goes to evaluate().
#ifndef MORVANE_SWEEP_BATCH_KERNELS_H
#define MORVANE_SWEEP_BATCH_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "../../internal.h"
#include "batch.h"

// The x86 kernels (kernels_avx2.cpp, kernels_avx512.cpp) are compiled on
// x86-64 by GCC and Clang, which take the function-level target attribute
// and __builtin_cpu_supports; elsewhere avx2_kernels() and avx512_kernels()
// have none and the baseline kernels run.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVANE_BATCH_X86_KERNELS 1
#else
#define MORVANE_BATCH_X86_KERNELS 0
#endif

namespace morvane::sweep::batch {

// Marks of a band position (Work::binfo), above the local y rank in the low
// 24 bits: the first point of its column within the band, the first of its
// group of equal (x, y), and a point of a column with points in other bands
// (whose column totals outside the band come from Work::aux_sums).
enum : std::uint32_t {
    kRankBits = 0xFFFFFFu,
    kSegmentStart = 1u << 24,
    kGroupStart = 1u << 25,
    kManyBands = 1u << 26
};

// A record of one location, Work::stride words apart, in band order in the
// banded form (so that pass 2 reads each band's consecutively) and in sweep
// order in the single-tree form: D of the location (K words), then, banded,
// at the first location of each group of equal (x, y), the sum over the
// lower bands of the locations with x_j <= x_i (K words) and the column
// prefix A = sum over x_j <= x_i (K words), both within pass 1's range.
enum { kRecordD = 0, kRecordLower = 1, kRecordColumn = 2, kRecordFields = 3 };

struct Work {
    int n = 0, m = 0, ranks = 0;
    // The sweep order (plan): the location at each position, its marks
    // (kNewColumn, kNewPoint of sweep.h; mark[m] has both) and its key: its
    // band (banded form) or its y rank - 1 (single-tree form).
    const std::int32_t *order = nullptr;
    const std::uint8_t *mark = nullptr;
    const std::int32_t *key = nullptr;
    const std::uint8_t *located = nullptr;  // [n] 1 for a located point; null when all are
    int keys = 0;                           // bands, or ranks
    // Single-tree form: prefix sums over y by a pass up the row sums per
    // column rather than by the tree (columns dense in y).
    bool scan_columns = false;
    // Banded form: band b holds the y ranks band_lo[b] .. band_lo[b + 1] - 1
    // and the band positions band_start[b] .. band_start[b + 1] - 1, whose
    // sweep positions (in x order) are blist[] and marks binfo[].
    const std::int32_t *band_lo = nullptr;
    const std::int32_t *band_start = nullptr;
    const std::int32_t *blist = nullptr;
    const std::uint32_t *binfo = nullptr;
    const std::int32_t *bpos = nullptr;  // [m] the band position of each sweep position
    // For columns with points in more than one band: at the first sweep
    // position of each run of the column in one band, the index of that
    // run's pair (column total in lower bands, in upper bands) in aux_sums.
    const std::int32_t *aux = nullptr;

    // The batch: the inputs and, per lane, the divisors, the unit of the
    // truncated sums (2^s) and the scale of the fixed point (2^e). A lane
    // that the kernels must not compute has s = t = 1 and unit = scale = 0.
    const double *prop1 = nullptr, *prop2 = nullptr;
    const std::uint16_t *mask = nullptr;
    double s[kMaxLanes], t[kMaxLanes], unit[kMaxLanes], scale[kMaxLanes];
    // Each lane's fixed-point totals T1, T2 (for the finishing kernels).
    std::uint64_t total1[kMaxLanes], total2[kMaxLanes];

    // Scratch of the evaluation.
    std::uint64_t *record = nullptr;
    std::size_t stride = 0;  // words per record
    std::uint64_t *aux_sums = nullptr;
    const std::uint64_t *total = nullptr;      // [K] D of everything
    const std::uint64_t *band_base = nullptr;  // [keys + 1] D of the bands below b
    const std::uint64_t *below = nullptr;      // [ranks + 1] D at y rank <= r
    // The ranges of pass 1: range p holds sweep positions bound[p] ..
    // bound[p + 1] - 1; lower_before[p * keys + b] (K words) is the D of
    // the ranges before p in bands below b, and before + p * before_stride
    // (K words) their D in all.
    const int *bound = nullptr;
    const std::uint64_t *lower_before = nullptr;
    const std::uint64_t *before = nullptr;
    std::size_t before_stride = 0;
    // Whose stop request the long loops check.
    const Parallel *parallel = nullptr;
};

// Per lane: the sum of the squared differences over locations and
// orientations (192 bits, least significant word first), each
// orientation's largest difference, and nonzero if some D was undetermined.
struct Accum {
    std::uint64_t squares[3][kMaxLanes];
    std::uint64_t largest[4][kMaxLanes];
    std::uint64_t undetermined[kMaxLanes];
};

// The kernels of one instruction set and lane count.
struct Kernels {
    int lanes;
    const char *name;
    // Over locations [i0, i1) in index order: the largest weight each lane
    // gives each population before its division (max1, max2: K each), and
    // whether any located weight is negative, NaN or infinite.
    void (*scan_largest)(const Work &w, int i0, int i1, double *max1, double *max2, bool *bad);
    // The weights truncated at each lane's unit, summed per population:
    // sums[(2 l + p) * 2 + 0 / 1] the low and high words for lane l,
    // population p.
    void (*scan_truncated)(const Work &w, int i0, int i1, std::uint64_t *sums);
    // Over sweep positions [k0, k1): each location's D into its record, added
    // into key_totals (keys x K); totals[p * K + l] the sum of population p's
    // fixed-point weights, and carried[p * K + l] nonzero if it wrapped.
    void (*load)(const Work &w, int k0, int k1, std::uint64_t *key_totals, std::uint64_t *totals,
                 std::uint64_t *carried);
    // Banded pass 1 over sweep positions [k0, k1) (whole columns): each
    // location's D into its record, the range's D per band into band_totals
    // (keys x K), totals and carried as for load; tree has (keys + 1) x K
    // words of room.
    void (*pass1)(const Work &w, int k0, int k1, std::uint64_t *band_totals, std::uint64_t *totals,
                  std::uint64_t *carried, std::uint64_t *tree);
    // Banded pass 2 of band b, with (band ranks + 1) x K words of room in
    // each of tree, row and low; adds into acc.
    void (*pass2)(const Work &w, int b, std::uint64_t *tree, std::uint64_t *row, std::uint64_t *low,
                  Accum *acc);
    // The single-tree form over sweep positions [k0, k1) (whole columns):
    // start is the D at each y rank before k0 (ranks x K); tree and row have
    // (ranks + 1) x K words of room; adds into acc.
    void (*single)(const Work &w, int k0, int k1, const std::uint64_t *start,
                   const std::uint64_t *before, std::uint64_t *tree, std::uint64_t *row,
                   Accum *acc);
};

// The kernels for each instruction set, for each lane count it offers; null
// where this build has none (lanes: 2, 4 or 8 on the baseline, 4 or 8 with
// AVX2, 8 with AVX-512).
const Kernels *baseline_kernels(int lanes);
const Kernels *avx2_kernels(int lanes);
const Kernels *avx512_kernels(int lanes);

}  // namespace morvane::sweep::batch

#endif  // MORVANE_SWEEP_BATCH_KERNELS_H
