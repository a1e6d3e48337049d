// mersenne.h: R's Mersenne-Twister (MT19937) as unif_rand() runs it, on the
// state .Random.seed holds (the position and the block of 624 words), and
// its jump ahead by any number of draws.
//
// R keeps one block of 624 words and a position mti. A draw regenerates the
// block in place when mti >= 624 (the standard twist) and sets mti = 0,
// then outputs temper(mt[mti++]) times 2^-32. Regeneration is lazy: after
// the last word of a block R still stores mti = 624 and the old words.
// Stored positions R treats specially: 0 and 626 or more act as 624; 625
// replaces the words with the 1998 initialisation from seed 4357 first.
//
// Jumps: the words form the recurrence x[k + 624] = x[k + 397] ^
// twist(upper bit of x[k], lower 31 bits of x[k + 1]), a linear map T over
// GF(2) on the 19937 bits (the upper bit of x[k] and x[k + 1 .. k + 623]).
// T^K of a state is g(T) applied to it, g = x^K modulo T's characteristic
// polynomial (mersenne_polynomial.h): x^K by repeated squaring, g(T) by
// Horner's rule, one step of T at a time. The lower 31 bits of a block's
// word 0 are not part of that state (the twist never reads them), yet R
// stores them and outputs them as the block's first draw; so a jump lands
// one block short of its target and regenerates that block explicitly,
// which makes every word of the stored block exact.
#ifndef MORVANE_STREAM_MERSENNE_H
#define MORVANE_STREAM_MERSENNE_H

#include <cstdint>

namespace morvane::stream {

constexpr int kMersenneWords = 624;
// Words of the polynomials x^K mod the characteristic polynomial (degree
// 19937, so 19937 coefficients fit in 312 words of 64 bits).
constexpr int kPolynomialWords = 312;

// R's state: mt[] as .Random.seed's slots 3 .. 626 (the bits of its signed
// integers), mti as slot 2, both as stored.
struct Mersenne {
    std::uint32_t mt[kMersenneWords];
    int mti;
};

// The standard MT19937 twist of one block in place: the next 624 words.
void regenerate(std::uint32_t *mt);

// R's MT_sgenrand(seed): the 1998 initialisation, used for a stored mti of 625.
void initialise_1998(std::uint32_t seed, std::uint32_t *mt);

// MT19937's tempering of one word.
inline std::uint32_t temper(std::uint32_t y) {
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// unif_rand()'s value of an output word: temper(y) * 2^-32, and R's fixup()
// of 0 into (0, 1): half of its i2_32m1 = 1 / (2^32 - 1) as R rounds it
// (1.1641532185403984e-10, neither 2^-33 nor 0.5 / (2^32 - 1)). The largest
// word gives 1 - 2^-32, which fixup() leaves as it is.
inline double mersenne_value(std::uint32_t word) {
    const std::uint32_t y = temper(word);
    if (y == 0) return 0.5 * 2.328306437080797e-10;
    return static_cast<double>(y) * 0x1p-32;
}

// One draw, as unif_rand() makes it.
inline double mersenne_next(Mersenne *s) {
    if (s->mti >= kMersenneWords || s->mti <= 0) {
        if (s->mti == kMersenneWords + 1) initialise_1998(4357, s->mt);
        regenerate(s->mt);
        s->mti = 0;
    }
    return mersenne_value(s->mt[s->mti++]);
}

// The state after `draws` further draws, without making them; 0 leaves it
// untouched. mti must not be negative (from_seed refuses such states).
void mersenne_jump(Mersenne *s, std::uint64_t draws);

// Below: the steps of the jump, for the tests.

// x^k modulo the characteristic polynomial, into g (bit i of the 312 words:
// the coefficient of x^i).
void power_of_x(std::uint64_t k, std::uint64_t *g);

// The block `steps` words of the recurrence after the block `from` (word 0
// of the result has only its upper bit right; see above): T^steps by the
// polynomial. from and to may be the same array.
void advance_words(const std::uint32_t *from, std::uint64_t steps, std::uint32_t *to);

// The jump regenerates blocks one at a time up to this many and uses the
// polynomial beyond (about where the two cost the same on x86-64).
constexpr std::uint64_t kMostBlocksRegenerated = 2048;

}  // namespace morvane::stream

#endif  // MORVANE_STREAM_MERSENNE_H
