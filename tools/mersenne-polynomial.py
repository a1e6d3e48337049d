#!/usr/bin/env python3
"""Writes src/sweep/stream/mersenne_polynomial.h: the exponents of the
characteristic polynomial of Mersenne-Twister's 19937-bit state transition
(one word of the recurrence a step), which the stream's jump-ahead reduces by.

The polynomial is the minimal polynomial of one output bit of the recurrence,
found by Berlekamp-Massey over 2 * 19937 + 64 words from an arbitrary state
(the transition's characteristic polynomial is irreducible, so any non-zero
state and any bit give all of it). The words come from the recurrence itself,
written out here, so nothing but Python is needed; the unit tests check that
the table annihilates the C++ generator's own words.
    python3 tools/mersenne-polynomial.py > src/sweep/stream/mersenne_polynomial.h
"""
import random

N, M, DEGREE = 624, 397, 19937


def words(count, seed):
    rng = random.Random(seed)
    x = [rng.getrandbits(32) for _ in range(N)]
    for k in range(count):
        y = (x[k] & 0x80000000) | (x[k + 1] & 0x7FFFFFFF)
        x.append(x[k + M] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0))
    return x[N:]


def berlekamp_massey(bits):
    """The shortest connection polynomial of the bit sequence, as an integer
    (bit i: the coefficient of x^i), and its length."""
    c, b, length, shift, window = 1, 1, 0, 1, 0
    for n, bit in enumerate(bits):
        window = (window << 1) | bit  # bit i: the sequence's bit n - i
        if (c & window).bit_count() & 1:
            previous = c
            c ^= b << shift
            if 2 * length <= n:
                length, b, shift = n + 1 - length, previous, 1
                continue
        shift += 1
    return c, length


def main():
    c, length = berlekamp_massey([w & 1 for w in words(2 * DEGREE + 64, 19937)])
    assert length == DEGREE, length
    # The characteristic polynomial is the connection polynomial reversed.
    exponents = sorted(length - i for i in range(length + 1) if (c >> i) & 1)
    lines = []
    row = []
    for e in exponents:
        row.append(f"{e},")
        if len(row) == 10:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    print(f"""// mersenne_polynomial.h: the characteristic polynomial of Mersenne-Twister's
// 19937-bit state transition, one word of the recurrence a step, as the
// exponents of its {len(exponents)} non-zero terms in increasing order (the last is the
// degree, {DEGREE}). Written by tools/mersenne-polynomial.py (Berlekamp-Massey
// on one output bit); do not edit by hand.
#ifndef MORVANE_STREAM_MERSENNE_POLYNOMIAL_H
#define MORVANE_STREAM_MERSENNE_POLYNOMIAL_H

namespace morvane::stream {{

constexpr int kMersennePolynomialTerms = {len(exponents)};
// clang-format off
constexpr int kMersennePolynomial[kMersennePolynomialTerms] = {{
{chr(10).join(lines)}
}};
// clang-format on

}}  // namespace morvane::stream

#endif  // MORVANE_STREAM_MERSENNE_POLYNOMIAL_H""")


if __name__ == "__main__":
    main()
