// state.h: the batched sweep's plan and scratch, which plan.cpp makes and
// evaluate.cpp reads; private to the two. Plain arrays of trivial values
// (Words, Array) rather than std::vector, whose instantiations would be
// exported from the library.
#ifndef MORVANE_SWEEP_BATCH_STATE_H
#define MORVANE_SWEEP_BATCH_STATE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "../../internal.h"
#include "../sweep.h"
#include "batch.h"
#include "kernels.h"

namespace morvane::sweep {

namespace batch {

// Words aligned for the widest lanes (16 x 8 bytes), left uninitialised.
// Large arrays (the plan's sort and the evaluations' scratch, about 90 and
// 100 bytes a location) are aligned to 2 MB and, on Linux, asked for in
// huge pages: in 4 KB pages the first touch of each page (a fault) costs
// more than the first pass's work. Side by side at 10^7 random locations on
// 15 threads, the plan took 0.55 s in huge pages against 0.65 s, the
// observed statistics (a scratch of their own) 0.2 s against 0.3 s, and a
// run's first round as much less; the permutations after it took as long.
class Words {
  public:
    Words() = default;
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
    ~Words() { release(); }
    void allocate(std::size_t count) {
        release();
        std::size_t bytes = sizeof(std::uint64_t) * std::max<std::size_t>(count, 1);
        const bool huge = bytes >= kHugeFrom;
        if (huge) bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        const std::align_val_t align = huge ? std::align_val_t{kHugePage} : kAlign;
        p_ = static_cast<std::uint64_t *>(::operator new(bytes, align));
        align_ = align;
        count_ = count;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (huge) madvise(p_, bytes, MADV_HUGEPAGE);  // advice only: no failure to handle
#endif
    }
    std::uint64_t *get() const { return p_; }
    std::size_t bytes() const { return sizeof(std::uint64_t) * count_; }

  private:
    static constexpr std::align_val_t kAlign{128};
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;
    static constexpr std::size_t kHugeFrom = 4 * kHugePage;
    void release() {
        if (p_ != nullptr) ::operator delete(p_, align_);
        p_ = nullptr;
        count_ = 0;
    }
    std::uint64_t *p_ = nullptr;
    std::size_t count_ = 0;
    std::align_val_t align_ = kAlign;
};

// An array of trivial values, zero-filled or copied on assignment.
template <class T>
class Array {
  public:
    Array() = default;
    Array(const Array &) = delete;
    Array &operator=(const Array &) = delete;
    ~Array() { ::operator delete(p_); }
    void resize(std::size_t count) {
        T *p = static_cast<T *>(::operator new(sizeof(T) * std::max<std::size_t>(count, 1)));
        ::operator delete(p_);
        p_ = p;
        size_ = count;
        std::memset(static_cast<void *>(p_), 0, sizeof(T) * count);
    }
    void assign(std::size_t count, T value) {
        resize(count);
        std::fill(p_, p_ + count, value);
    }
    void assign(const T *first, const T *last) {
        const std::size_t count = static_cast<std::size_t>(last - first);
        T *p = static_cast<T *>(::operator new(sizeof(T) * std::max<std::size_t>(count, 1)));
        ::operator delete(p_);
        p_ = p;
        size_ = count;
        std::copy(first, last, p_);  // every value written: no zeros first
    }
    T *data() { return p_; }
    const T *data() const { return p_; }
    T &operator[](std::size_t i) { return p_[i]; }
    const T &operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t bytes() const { return sizeof(T) * size_; }

  private:
    T *p_ = nullptr;
    std::size_t size_ = 0;
};

// The plan (Batched::State, which batch.h keeps private).
struct PlanData {
    int n = 0, m = 0, ranks = 0;
    const Kernels *kernels = nullptr;
    bool banded = false;
    bool scan_columns = false;  // single tree: prefix sums by a pass per column
    int keys = 0;               // bands, or ranks
    int band_size = 0;          // y ranks per band (the last may have fewer)
    int aux_count = 0;          // runs of columns with points in several bands
    Array<std::int32_t> order, key, band_lo, band_start, blist, bpos, aux;
    Array<std::uint32_t> binfo;
    Array<std::uint8_t> mark, located;
};

// Per range in `small`, 128 words (1 KB, so each part is aligned for any
// lane width): the scale's maxima (2 x 16 doubles) and a flag, the sums of
// the scale or of the load (4 x 16 words from word 48), and the D of all
// locations before the range (16 words from word 112).
constexpr std::size_t kSmallPerRange = 128;
inline double *maxima_of(Words &small, int p) {
    return reinterpret_cast<double *>(small.get() + static_cast<std::size_t>(p) * kSmallPerRange);
}
inline std::uint64_t *sums_of(Words &small, int p) {
    return small.get() + static_cast<std::size_t>(p) * kSmallPerRange + 48;
}
inline std::uint64_t *before_of(Words &small, int p) {
    return small.get() + static_cast<std::size_t>(p) * kSmallPerRange + 112;
}

}  // namespace batch

struct Batched::State : batch::PlanData {};

// What one evaluation needs besides the plan, for up to `threads` threads.
struct BatchScratch::Arrays {
    int threads = 1, ranges = 1, slots = 1;
    int by_evaluate = 0;  // lanes of the last evaluation handed to evaluate()
    batch::Words record, key_totals, trees, rows, band_arrays, base, aux_sums, small;
    batch::Array<batch::Accum> accum;
    // evaluate()'s own plan, on the rank coordinates, made on first need.
    struct Fallback {
        batch::Array<unsigned char> workspace;
        Plan plan;
        batch::Array<double> x, y, w1, w2;
    };
    std::unique_ptr<Fallback> fallback;
};

}  // namespace morvane::sweep

#endif  // MORVANE_SWEEP_BATCH_STATE_H
