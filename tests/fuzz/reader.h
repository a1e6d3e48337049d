// reader.h: turns a fuzzer's bytes into doubles. A byte below 0xC0 picks one
// of the target's pool of values (chosen so that they tie and sit on the
// edges); any other byte is followed by the eight bytes of an arbitrary
// double (any NaN, subnormal or infinity). Past the end every value is 0.
#ifndef MORVANE_TESTS_FUZZ_READER_H
#define MORVANE_TESTS_FUZZ_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct Reader {
    const std::uint8_t *p;
    std::size_t left;
    const double *pool;
    std::size_t pool_size;

    double next() {
        static_assert(sizeof(double) == 8, "IEEE double");
        if (left == 0) return 0.0;
        const std::uint8_t b = *p++;
        --left;
        if (b < 0xC0 || left < 8) return pool[b % pool_size];
        double v;
        std::memcpy(&v, p, sizeof v);
        p += 8;
        left -= 8;
        return v;
    }
};

// A survey from the bytes: the first byte gives the number of locations (up
// to 69: many blocks of the vector kernels and every tail), the rest their
// x, y, w1, w2 in turn. Needs at least one byte.
struct Survey {
    int n;
    std::vector<double> x, y, w1, w2;
};

inline Survey read_survey(const std::uint8_t *bytes, std::size_t size, const double *pool,
                          std::size_t pool_size) {
    Survey v;
    v.n = bytes[0] % 70;
    Reader r{bytes + 1, size - 1, pool, pool_size};
    for (int i = 0; i < v.n; ++i) {
        v.x.push_back(r.next());
        v.y.push_back(r.next());
        v.w1.push_back(r.next());
        v.w2.push_back(r.next());
    }
    return v;
}

#endif  // MORVANE_TESTS_FUZZ_READER_H
