// Tests of R's uniform stream (sweep/stream/): the draws against values
// recorded from R, the jump against as many serial draws (both paths of
// Mersenne-Twister's jump, every kind of start position), jumps composed
// and segments laid end to end, .Random.seed in and out, and the states
// the stream must refuse. tests/testthat/test-stream.R holds the same
// stream to R's own runif().
#include "sweep/stream/stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bits.h"
#include "sweep/stream/mersenne.h"
#include "sweep/stream/mersenne_polynomial.h"

namespace {

namespace stream = morvane::stream;
using stream::Kind;
using stream::Stream;

constexpr int kWords = stream::kMersenneWords;

std::vector<int> set_seed(Kind kind, int seed) {
    std::vector<int> s(stream::seed_length(kind));
    stream::seed_from_integer(kind, seed, s.data());
    return s;
}

// A Mersenne-Twister state set by hand: arbitrary words, position mti.
std::vector<int> hand_set(int mti, std::uint32_t salt) {
    std::vector<int> s(2 + kWords);
    s[0] = 10403;
    s[1] = mti;
    std::uint32_t x = salt;
    for (int k = 0; k < kWords; ++k) {
        x = x * 1664525u + 1013904223u;
        s[2 + k] = static_cast<int>(x >> 1) - (x & 1u ? 0x40000000 : 0);
    }
    return s;
}

Stream open(const std::vector<int> &seed) {
    Stream s;
    EXPECT_TRUE(stream::from_seed(seed.data(), static_cast<int>(seed.size()), &s));
    return s;
}

std::vector<int> seed_of(const Stream &s) {
    std::vector<int> out(s.seed_length());
    s.to_seed(out.data());
    return out;
}

std::vector<std::uint64_t> draw_bits(Stream &s, std::size_t count) {
    std::vector<double> v(count);
    s.draw(v.data(), count);
    std::vector<std::uint64_t> b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = bits(v[i]);
    return b;
}

// The words of the recurrence, block after block, from a block.
std::vector<std::uint32_t> words(std::vector<int> seed, std::size_t count) {
    std::vector<std::uint32_t> mt(kWords), out;
    for (int k = 0; k < kWords; ++k) mt[k] = static_cast<std::uint32_t>(seed[2 + k]);
    out.assign(mt.begin(), mt.end());
    while (out.size() < count) {
        stream::regenerate(mt.data());
        out.insert(out.end(), mt.begin(), mt.end());
    }
    return out;
}

TEST(Stream, PolynomialAnnihilatesTheRecurrence) {
    // Every bit of the words from x[1] on is a linear function of the
    // state, so the sum of x[t + e] over the polynomial's exponents e is 0
    // for every t >= 1; an exponent wrong or missing breaks it at most t.
    const std::vector<std::uint32_t> x = words(set_seed(Kind::kMersenneTwister, 7), 20000 + 2000);
    for (std::size_t t = 1; t < 2000; ++t) {
        std::uint32_t sum = 0;
        for (int e : stream::kMersennePolynomial) sum ^= x[t + static_cast<std::size_t>(e)];
        ASSERT_EQ(sum, 0u) << "t=" << t;
    }
}

TEST(Stream, AdvanceWordsFollowsTheRecurrence) {
    // The polynomial's state after k steps is x[k .. k + 623], but for the
    // lower 31 bits of x[k]; steps below and above the degree, and across
    // blocks.
    const std::vector<int> seed = hand_set(624, 3);
    const std::vector<std::uint32_t> x = words(seed, 60000);
    std::uint32_t block[kWords];
    for (int k = 0; k < kWords; ++k) block[k] = x[k];
    for (std::uint64_t steps : {0ull, 1ull, 623ull, 624ull, 625ull, 19936ull, 19937ull, 19938ull,
                                40000ull, 624ull * 80}) {
        std::uint32_t to[kWords];
        stream::advance_words(block, steps, to);
        EXPECT_EQ(to[0] >> 31, x[steps] >> 31) << "steps=" << steps;
        for (int k = 1; k < kWords; ++k) ASSERT_EQ(to[k], x[steps + k]) << "steps=" << steps;
    }
}

// Values recorded from R 4.2.2: set.seed(1) and runif(), and again after
// runif(1e6), as sprintf("%a"), with .Random.seed's leading slots.
TEST(Stream, MatchesRecordedDraws) {
    struct Case {
        Kind kind;
        std::vector<int> seed_head;  // .Random.seed[1:3] after set.seed(1)
        double first[3];
        std::vector<int> seed_after;  // .Random.seed[1:3] after 1e6 draws
        double after[2];
    };
    const Case cases[] = {
        {Kind::kMersenneTwister,
         {10403, 624, -169270483},
         {0x1.0fe180c4p-2, 0x1.7d0e0c2cp-2, 0x1.254d093ap-1},
         {10403, 352, -349645979},
         {0x1.1ef60dfp-3, 0x1.642864p-1}},
        {Kind::kLecuyerCmrg,
         {10407, 1280795612, -169270483},
         {0x1.5ae59539da895p-1, 0x1.b59a1dff8d387p-2, 0x1.d21d659ab7e2ap-1},
         {10407, -2139135632, -1481760775},
         {0x1.dd9961440c9f1p-3, 0x1.2feca67ef0475p-1}},
    };
    for (const Case &c : cases) {
        const std::vector<int> seed = set_seed(c.kind, 1);
        EXPECT_EQ(std::vector<int>(seed.begin(), seed.begin() + 3), c.seed_head);
        Stream s = open(seed);
        for (double v : c.first) EXPECT_EQ(bits(s.next()), bits(v));
        Stream j = open(seed);
        j.jump(1000000);
        const std::vector<int> after = seed_of(j);
        EXPECT_EQ(std::vector<int>(after.begin(), after.begin() + 3), c.seed_after);
        for (double v : c.after) EXPECT_EQ(bits(j.next()), bits(v));
    }
}

TEST(Stream, FixesAZeroWordAsR) {
    // temper(0) = 0; R's fixup() makes it half of its 1 / (2^32 - 1),
    // recorded from R.
    std::vector<int> seed = hand_set(5, 1);
    seed[2 + 5] = 0;
    Stream s = open(seed);
    EXPECT_EQ(bits(s.next()), bits(0x1.00000000fffffp-33));
}

// Start states for the jumps: set.seed and hand-set positions, including
// those R reads specially (0, 625: the 1998 initialisation, 626 and more).
std::vector<std::vector<int>> starts() {
    std::vector<std::vector<int>> s = {set_seed(Kind::kMersenneTwister, 42),
                                       set_seed(Kind::kLecuyerCmrg, 42)};
    for (int mti : {0, 1, 2, 311, 623, 624, 625, 626, 5000}) s.push_back(hand_set(mti, 9));
    return s;
}

TEST(Stream, JumpEqualsSerialDraws) {
    // Both paths of Mersenne-Twister's jump: block by block up to
    // kMostBlocksRegenerated blocks, the polynomial beyond.
    const unsigned long long b = 624 * (stream::kMostBlocksRegenerated + 1);
    for (const std::vector<int> &start : starts()) {
        for (std::uint64_t jump :
             {0ull, 1ull, 2ull, 622ull, 623ull, 624ull, 625ull, 1247ull, 1248ull, 1249ull, 65535ull,
              65536ull, b - 625, b - 1, b, b + 1, b + 624, 3 * b + 17}) {
            Stream jumped = open(start), serial = open(start);
            jumped.jump(jump);
            for (std::uint64_t i = 0; i < jump; ++i) serial.next();
            EXPECT_EQ(seed_of(jumped), seed_of(serial)) << "mti=" << start[1] << " jump=" << jump;
            EXPECT_EQ(draw_bits(jumped, 700), draw_bits(serial, 700))
                << "mti=" << start[1] << " jump=" << jump;
        }
    }
}

TEST(Stream, JumpsCompose) {
    // a then b equals a + b, up to 2^64 - 1 draws in all.
    const std::uint64_t two62 = 1ull << 62;
    const std::uint64_t pairs[][2] = {{10000000000ull, 10000000007ull},
                                      {1ull << 40, (1ull << 40) + 1},
                                      {two62 - 1, two62 + 1},
                                      {2 * two62, 2 * two62 - 1},
                                      {123456789012345ull, 1}};
    // A start of each kind, and one part way through a block (every kind
    // of position is JumpEqualsSerialDraws' business).
    const std::vector<int> composed[] = {set_seed(Kind::kMersenneTwister, 42), hand_set(311, 9),
                                         set_seed(Kind::kLecuyerCmrg, 42)};
    for (const std::vector<int> &start : composed) {
        for (const auto &p : pairs) {
            Stream once = open(start), twice = open(start);
            once.jump(p[0] + p[1]);
            twice.jump(p[0]);
            twice.jump(p[1]);
            EXPECT_EQ(seed_of(once), seed_of(twice)) << "mti=" << start[1] << " a=" << p[0];
            EXPECT_EQ(draw_bits(once, 1300), draw_bits(twice, 1300)) << "a=" << p[0];
        }
    }
}

TEST(Stream, SegmentsLaidEndToEndAreTheStream) {
    // As threads would draw: each segment from the start jumped to its first
    // deviate; together the serial draws, and the last leaves the seed.
    const std::size_t ends[] = {0, 1, 1000, 1247, 5000, 9000};
    for (const std::vector<int> &start : starts()) {
        Stream serial = open(start);
        const std::vector<std::uint64_t> whole = draw_bits(serial, ends[5]);
        std::vector<std::uint64_t> joined;
        Stream last;
        for (int k = 0; k < 5; ++k) {
            last = open(start);
            last.jump(ends[k]);
            const std::vector<std::uint64_t> part = draw_bits(last, ends[k + 1] - ends[k]);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, whole) << "mti=" << start[1];
        EXPECT_EQ(seed_of(last), seed_of(serial)) << "mti=" << start[1];
    }
}

TEST(Stream, SeedRoundTrips) {
    // Untouched straight after reading (a position of 0 stays 0), and a
    // stream read back from its seed goes on as the stream itself.
    for (const std::vector<int> &start : starts()) {
        Stream s = open(start);
        EXPECT_EQ(seed_of(s), start);
        s.jump(0);
        EXPECT_EQ(seed_of(s), start);
        for (std::size_t draws : {1, 623, 624, 2000}) {
            Stream a = open(start);
            draw_bits(a, draws);
            Stream b = open(seed_of(a));
            EXPECT_EQ(draw_bits(a, 1000), draw_bits(b, 1000)) << "draws=" << draws;
            EXPECT_EQ(seed_of(a), seed_of(b));
        }
    }
}

TEST(Stream, RefusesWhatItDoesNotReproduce) {
    const std::vector<int> mt = set_seed(Kind::kMersenneTwister, 1);
    const std::vector<int> le = set_seed(Kind::kLecuyerCmrg, 1);
    auto with = [](std::vector<int> s, int at, int value) {
        s[at] = value;
        return s;
    };
    std::vector<int> zeros = mt;
    for (int k = 2; k < 2 + kWords; ++k) zeros[k] = 0;
    std::vector<int> longer = le;
    longer.push_back(0);
    struct Case {
        const char *what;
        std::vector<int> seed;
        bool read;
    };
    const Case cases[] = {
        {"Mersenne-Twister", mt, true},
        {"another normal and sample kind", with(mt, 0, 403), true},
        {"Wichmann-Hill", {10400, 1, 2, 3}, false},
        {"Knuth-TAOCP-2002", with(mt, 0, 10406), false},
        {"a user's generator", with(mt, 0, 10405), false},
        {"a negative kind", with(mt, 0, -10403), false},
        {"too short", std::vector<int>(mt.begin(), mt.end() - 1), false},
        {"a negative position", with(mt, 1, -1), false},
        {"no words but zeros", zeros, false},
        {"L'Ecuyer-CMRG", le, true},
        {"a second triple of zeros", with(with(with(le, 4, 0), 5, 0), 6, 0), true},
        {"a first triple of zeros", with(with(with(le, 1, 0), 2, 0), 3, 0), false},
        // m1 = 2^32 - 209 and m2 = 2^32 - 22853, as signed integers.
        {"m1 in the first triple", with(le, 2, -209), false},
        {"m2 in the second triple", with(le, 6, -22853), false},
        {"m2 - 1 in the second triple", with(le, 6, -22854), true},
        {"too long", longer, false},
    };
    for (const Case &c : cases) {
        Stream s;
        EXPECT_EQ(stream::from_seed(c.seed.data(), static_cast<int>(c.seed.size()), &s), c.read)
            << c.what;
    }
    Stream s;
    EXPECT_FALSE(stream::from_seed(nullptr, 0, &s));
}

}  // namespace
