// lecuyer.cpp: L'Ecuyer-CMRG's jump ahead by matrix powers (lecuyer.h).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include "lecuyer.h"

namespace morvane::stream {

namespace {

// A 3 x 3 matrix of residues, row by row.
struct Matrix {
    std::uint64_t a[3][3];
};

// a b modulo m. Residues are below 2^32, so each product fits in 64 bits
// and so does its remainder plus two more.
Matrix multiply(const Matrix &a, const Matrix &b, std::uint64_t m) {
    Matrix c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            std::uint64_t sum = 0;
            for (int k = 0; k < 3; ++k) sum += (a.a[i][k] * b.a[k][j]) % m;
            c.a[i][j] = sum % m;
        }
    }
    return c;
}

// a^e modulo m.
Matrix power(Matrix a, std::uint64_t e, std::uint64_t m) {
    Matrix r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    while (e != 0) {
        if (e & 1u) r = multiply(r, a, m);
        e >>= 1;
        if (e != 0) a = multiply(a, a, m);
    }
    return r;
}

// The triple t (residues below m) times a^draws.
void advance(std::uint32_t *t, const Matrix &a, std::uint64_t draws, std::uint64_t m) {
    const Matrix p = power(a, draws, m);
    std::uint64_t next[3];
    for (int i = 0; i < 3; ++i) {
        std::uint64_t sum = 0;
        for (int k = 0; k < 3; ++k) sum += (p.a[i][k] * t[k]) % m;
        next[i] = sum % m;
    }
    for (int i = 0; i < 3; ++i) t[i] = static_cast<std::uint32_t>(next[i]);
}

}  // namespace

void lecuyer_jump(Lecuyer *st, std::uint64_t draws) {
    if (draws == 0) return;
    const std::uint64_t m1 = kLecuyerM1;
    const std::uint64_t m2 = kLecuyerM2;
    // (x[n-3], x[n-2], x[n-1]) -> (x[n-2], x[n-1], x[n]), and likewise y.
    const Matrix a1 = {{{0, 1, 0}, {0, 0, 1}, {m1 - 810728, 1403580, 0}}};
    const Matrix a2 = {{{0, 1, 0}, {0, 0, 1}, {m2 - 1370589, 0, 527612}}};
    advance(st->s, a1, draws, m1);
    advance(st->s + 3, a2, draws, m2);
}

}  // namespace morvane::stream
