// internal.h: the first include of every source file and private header of
// the library.
//
// 1. No multiply and add may fuse. Results must be the same bits on every CPU,
//    and a fused multiply-add rounds once where the arithmetic here rounds
//    twice. GCC fuses by default in its GNU modes (R compiles with
//    -std=gnu++17) and arm64 compilers fuse wherever they can, while R's
//    package build does not let us pass -ffp-contract=off, so the guard lives
//    here. It must precede every other include: GCC's optimize pragma and
//    clang's FP_CONTRACT pragma act only on the code that follows them, so an
//    inline function of a header included earlier (<cmath>'s among them)
//    would be compiled in that file with fusing allowed. .clang-format ranks
//    this header above all others, so formatting keeps it first. The CMake
//    build passes -ffp-contract=off as well, and the tests pin results to
//    exact bit patterns.
// 2. Work arrays come from the C heap through work_alloc / work_free. The unit
//    tests compile the sources with MORVANE_TEST_ALLOCATOR to put a failing
//    allocator behind them; the shipped library calls malloc and free.
// 3. rounded_product(a, b): a product rounded before any addition can use it.
#ifndef MORVANE_INTERNAL_H
#define MORVANE_INTERNAL_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <cstddef>
#include <cstdlib>

#ifdef MORVANE_TEST_ALLOCATOR
extern "C" void *morvane_test_malloc(std::size_t bytes);
extern "C" void morvane_test_free(void *block);
#endif

namespace morvane {

// A work array of n doubles: 8*n bytes, counted in size_t so that no int
// overflows; 1 byte when n <= 0, so every call obtains a real block.
inline double *work_alloc(int n) {
    std::size_t bytes = n > 0 ? sizeof(double) * static_cast<std::size_t>(n) : 1;
#ifdef MORVANE_TEST_ALLOCATOR
    return static_cast<double *>(morvane_test_malloc(bytes));
#else
    return static_cast<double *>(std::malloc(bytes));
#endif
}

// a * b, rounded before any addition can use it. The guard above already
// forbids fusing, but clang's -ffp-contract=fast ignores source pragmas; the
// empty asm statement makes the compiler hold the rounded product in a
// register first, so no flag can fuse it into a multiply-add.
inline double rounded_product(double a, double b) {
    double p = a * b;
#if defined(__GNUC__) && defined(__x86_64__)
    __asm__("" : "+x"(p));
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__("" : "+w"(p));
#elif defined(__GNUC__)
    __asm__("" : "+m"(p));
#endif
    return p;
}

// Releases a work array; a missing (null) block is not released.
inline void work_free(double *block) {
    if (block == nullptr) return;
#ifdef MORVANE_TEST_ALLOCATOR
    morvane_test_free(block);
#else
    std::free(block);
#endif
}

}  // namespace morvane

#endif  // MORVANE_INTERNAL_H
