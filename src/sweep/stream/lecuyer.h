// lecuyer.h: R's L'Ecuyer-CMRG (MRG32k3a) as unif_rand() runs it, on the six
// integers .Random.seed holds, and its jump ahead by any number of draws.
//
// Two recurrences of order 3, x[n] = 1403580 x[n-2] - 810728 x[n-3] modulo
// m1 = 2^32 - 209 and y[n] = 527612 y[n-1] - 1370589 y[n-3] modulo
// m2 = 2^32 - 22853; a draw is (x - y) modulo m1, 0 read as m1, over
// m1 + 1, so never 0 or 1. Each recurrence steps its triple by a 3 x 3
// matrix modulo its modulus, so J draws are that matrix to the power J,
// by repeated squaring.
#ifndef MORVANE_STREAM_LECUYER_H
#define MORVANE_STREAM_LECUYER_H

#include <cstdint>

namespace morvane::stream {

constexpr std::int64_t kLecuyerM1 = 4294967087;
constexpr std::int64_t kLecuyerM2 = 4294944443;

// s[0 .. 2]: x[n-3], x[n-2], x[n-1]; s[3 .. 5]: y[n-3], y[n-2], y[n-1], as
// .Random.seed's slots 2 .. 7 (the bits of its signed integers).
struct Lecuyer {
    std::uint32_t s[6];
};

// p modulo m, from 0 to m - 1, as R makes it (C's remainder, then plus m).
inline std::int64_t residue(std::int64_t p, std::int64_t m) {
    p %= m;
    return p < 0 ? p + m : p;
}

// A triple shifted by one, p appended.
inline void shift_in(std::uint32_t *t, std::int64_t p) {
    t[0] = t[1];
    t[1] = t[2];
    t[2] = static_cast<std::uint32_t>(p);
}

// One draw, with R's arithmetic: 64-bit integers, the difference times R's
// normc (1 / (m1 + 1), as R rounds its decimal constant).
inline double lecuyer_next(Lecuyer *st) {
    std::uint32_t *s = st->s;
    const std::int64_t p1 = residue(
        1403580 * static_cast<std::int64_t>(s[1]) - 810728 * static_cast<std::int64_t>(s[0]),
        kLecuyerM1);
    shift_in(s, p1);
    const std::int64_t p2 = residue(
        527612 * static_cast<std::int64_t>(s[5]) - 1370589 * static_cast<std::int64_t>(s[3]),
        kLecuyerM2);
    shift_in(s + 3, p2);
    const std::int64_t d = p1 > p2 ? p1 - p2 : p1 - p2 + kLecuyerM1;
    return static_cast<double>(d) * 2.328306549295727688e-10;
}

// The state after `draws` further draws, without making them.
void lecuyer_jump(Lecuyer *st, std::uint64_t draws);

}  // namespace morvane::stream

#endif  // MORVANE_STREAM_LECUYER_H
