// stream.h: R's uniform stream, unif_rand()'s deviates bit for bit, for the
// two kinds of generator whose state this library reproduces exactly:
// Mersenne-Twister and L'Ecuyer-CMRG (any normal and sample kind, which do
// not touch the uniform stream). A stream starts from .Random.seed's
// integers, jumps ahead by any number of draws in milliseconds, draws, and
// writes back the .Random.seed that R would hold after as many serial draws.
// Every other kind is refused: the caller keeps drawing on R's thread.
//
// A Stream is a value (about 2.5 kB, no heap memory): one per thread, each
// copied from the start and jumped to its own first deviate. Nothing here
// allocates, throws or keeps state between calls, and no R header is needed.
#ifndef MORVANE_STREAM_STREAM_H
#define MORVANE_STREAM_STREAM_H

#include <cstddef>
#include <cstdint>

#include "lecuyer.h"
#include "mersenne.h"

namespace morvane::stream {

enum class Kind { kMersenneTwister, kLecuyerCmrg };

// .Random.seed's length for the kind: 626 and 7.
int seed_length(Kind kind);

class Stream {
  public:
    Kind kind() const { return kind_; }
    int seed_length() const { return stream::seed_length(kind_); }

    // The next deviate, identical to unif_rand()'s.
    double next() {
        return kind_ == Kind::kMersenneTwister ? mersenne_next(&mt_) : lecuyer_next(&cmrg_);
    }
    // The next `count` deviates, in order.
    void draw(double *out, std::size_t count);
    // Skips `draws` deviates (any count up to 2^64 - 1); 0 changes nothing.
    void jump(std::uint64_t draws);
    // .Random.seed's seed_length() integers as R leaves them after the same
    // draws; straight after from_seed, the integers it was given.
    void to_seed(int *out) const;

  private:
    friend bool from_seed(const int *seed, int length, Stream *stream);
    int code_ = 0;  // .Random.seed[1], kept as it was
    Kind kind_ = Kind::kMersenneTwister;
    Mersenne mt_{};
    Lecuyer cmrg_{};
};

// The stream of .Random.seed's `length` integers: true, or false (and
// *stream unchanged) for what it does not reproduce: another kind, another
// length, or a state R would not draw from as it is (a negative position or
// all 624 words zero for Mersenne-Twister; for L'Ecuyer-CMRG a first triple
// of zeros or a value beyond its modulus, which R replaces by a seed from
// the clock).
bool from_seed(const int *seed, int length, Stream *stream);

// .Random.seed as set.seed(seed) leaves it for the kind (with the default
// normal and sample kinds, Inversion and Rejection): seed_length(kind)
// integers into out. R scrambles the seed by 50 steps of seed = 69069 seed +
// 1 and fills the slots with the values that follow; Mersenne-Twister's
// position is then set to 624, L'Ecuyer-CMRG skips values of m2 or more.
void seed_from_integer(Kind kind, int seed, int *out);

}  // namespace morvane::stream

#endif  // MORVANE_STREAM_STREAM_H
