// stream.cpp: .Random.seed in and out, and the dispatch to the two kinds
// (stream.h).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <cstring>

#include "stream.h"

namespace morvane::stream {

namespace {

// .Random.seed[1] is kind + 100 normal kind + 10000 sample kind.
constexpr int kMersenneCode = 3;
constexpr int kLecuyerCode = 7;
// Added to a kind it gives the whole code: 10400 + 3 = 10403, from which from_seed() takes 10403 %
// 100 = 3 again.
constexpr int kDefaultKinds = 10400;  // Inversion, Rejection

// The bits of a signed integer of .Random.seed and back.
std::uint32_t word_of(int v) {
    // memcpy keeps the bit pattern, so -1 becomes 4294967295 and int_of() turns it back into -1.
    std::uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}
int int_of(std::uint32_t w) {
    int v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

}  // namespace

int seed_length(Kind kind) {
    return kind == Kind::kMersenneTwister ? 1 + 1 + kMersenneWords : 1 + 6;
}

bool from_seed(const int *seed, int length, Stream *stream) {
    if (seed == nullptr || length < 1 || seed[0] < 0) return false;
    // Filled in a local and copied out only at the end, so every refusal leaves *stream as it was.
    Stream s;
    s.code_ = seed[0];
    const int kind = seed[0] % 100;
    if (kind == kMersenneCode) {
        s.kind_ = Kind::kMersenneTwister;
        // The length is tested first, so seed[1] and the words after it are read only when they
        // exist. A position of 624 or more passes: draw() hands it to mersenne_next().
        if (length != seed_length(s.kind_) || seed[1] < 0) return false;
        s.mt_.mti = seed[1];
        bool zero = true;
        for (int k = 0; k < kMersenneWords; ++k) {
            s.mt_.mt[k] = word_of(seed[2 + k]);
            zero = zero && s.mt_.mt[k] == 0;
        }
        if (zero) return false;
    } else if (kind == kLecuyerCode) {
        s.kind_ = Kind::kLecuyerCmrg;
        if (length != seed_length(s.kind_)) return false;
        bool zero = true;
        for (int k = 0; k < 6; ++k) {
            const std::uint32_t w = word_of(seed[1 + k]);
            // Compared in 64 bits, because a word above 2^31 - 1 is stored in the seed as a
            // negative int.
            const std::int64_t modulus = k < 3 ? kLecuyerM1 : kLecuyerM2;
            if (static_cast<std::int64_t>(w) >= modulus) return false;
            // Only the first triple counts towards the refusal; zeros in the second are accepted.
            if (k < 3) zero = zero && w == 0;
            s.cmrg_.s[k] = w;
        }
        if (zero) return false;
    } else {
        return false;
    }
    *stream = s;
    return true;
}

void Stream::draw(double *out, std::size_t count) {
    if (kind_ == Kind::kLecuyerCmrg) {
        for (std::size_t i = 0; i < count; ++i) out[i] = lecuyer_next(&cmrg_);
        return;
    }
    std::size_t i = 0;
    while (i < count) {
        if (mt_.mti <= 0 || mt_.mti >= kMersenneWords) {
            out[i++] = mersenne_next(&mt_);  // regenerates the block
            continue;
        }
        // The rest of the block, or of the count, without the check per draw.
        std::size_t run = static_cast<std::size_t>(kMersenneWords - mt_.mti);
        // From position 620 with 10 deviates wanted, run is 4 and the position becomes 624, so the
        // next pass goes through mersenne_next(). With 3 wanted, run is cut to 3 and the position
        // stops at 623.
        if (run > count - i) run = count - i;
        const std::uint32_t *w = mt_.mt + mt_.mti;
        for (std::size_t k = 0; k < run; ++k) out[i + k] = mersenne_value(w[k]);
        mt_.mti += static_cast<int>(run);
        i += run;
    }
}

void Stream::jump(std::uint64_t draws) {
    if (kind_ == Kind::kMersenneTwister) {
        mersenne_jump(&mt_, draws);
    } else {
        lecuyer_jump(&cmrg_, draws);
    }
}

void Stream::to_seed(int *out) const {
    out[0] = code_;
    if (kind_ == Kind::kMersenneTwister) {
        out[1] = mt_.mti;
        for (int k = 0; k < kMersenneWords; ++k) out[2 + k] = int_of(mt_.mt[k]);
    } else {
        for (int k = 0; k < 6; ++k) out[1 + k] = int_of(cmrg_.s[k]);
    }
}

void seed_from_integer(Kind kind, int seed, int *out) {
    std::uint32_t s = word_of(seed);
    // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on; signed overflow would
    // be undefined.
    for (int j = 0; j < 50; ++j) s = 69069u * s + 1u;
    if (kind == Kind::kMersenneTwister) {
        out[0] = kDefaultKinds + kMersenneCode;
        for (int j = 1; j < seed_length(kind); ++j) {
            s = 69069u * s + 1u;
            out[j] = int_of(s);
        }
        // Overwrites the first value generated by the loop, which must still be generated: the
        // state words start from the second.
        out[1] = kMersenneWords;
    } else {
        out[0] = kDefaultKinds + kLecuyerCode;
        for (int j = 1; j < seed_length(kind); ++j) {
            // A rejected value advances s but fills no slot. The one bound serves all six slots
            // since m2 is below m1, so each passes from_seed()'s modulus test.
            do {
                s = 69069u * s + 1u;
            } while (s >= static_cast<std::uint64_t>(kLecuyerM2));
            out[j] = int_of(s);
        }
    }
}

}  // namespace morvane::stream
