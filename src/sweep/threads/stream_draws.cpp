// stream_draws.cpp: the drawers of a run whose threads draw R's stream
// (stream_draws.h).
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../../random/exchange.h"
#include "stream_draws.h"

namespace morvane::sweep {

// Splits a run's permutations into contiguous ranges, one per drawer, and turns each drawer's copy
// of the start stream into exchanges, round by round. In a round plan_round() comes first, since
// it sets the slot and take that draw() reads; draw() may then run for different drawers at once,
// as each touches its own stream and exchanges. With bit rows, combine() follows when all have
// drawn. Each planned round must be drawn before the next is planned, because a stream is
// positioned once and afterwards simply runs on.
StreamDraws::StreamDraws(const stream::Stream &start, int n, int count, int drawers, int unit)
    : n_(n), drawers_(static_cast<std::size_t>(std::max(drawers, 1))) {
    unit = std::max(unit, 1);
    count = std::max(count, 0);
    const int units = count / unit;
    const int each = units / this->drawers();
    const int extra = units % this->drawers();
    // With count 100, unit 16 and 4 drawers there are 6 units, so the ranges are [0, 32), [32,
    // 64), [64, 80) and [80, 100), the last taking the 4 left over.
    int at = 0;
    for (int d = 0; d < this->drawers(); ++d) {
        Drawer &w = drawers_[static_cast<std::size_t>(d)];
        w.stream = start;
        w.start = w.next = at;
        at += (each + (d < extra ? 1 : 0)) * unit;
        w.end = d + 1 < this->drawers() ? at : count;
    }
}

// True once everything is planned, which is before the last round is drawn: plan_round() alone
// moves next.
bool StreamDraws::finished() const {
    return std::all_of(drawers_.begin(), drawers_.end(),
                       [](const Drawer &w) { return w.next == w.end; });
}

void StreamDraws::plan_round(Round &r, int per_drawer) {
    r.first = 0;
    r.count = 0;
    for (Drawer &w : drawers_) {
        w.slot = r.count;
        w.take = std::min(per_drawer, w.end - w.next);
        r.count += w.take;
    }
    // Made once at its largest, never grown (std::vector's growth would be
    // instantiated with default visibility, an export of the library).
    const std::size_t most = drawers_.size() * static_cast<std::size_t>(per_drawer);
    if (r.order.size() < most) r.order = std::vector<int>(most);
    // Filling order also makes Round::index() read it instead of first + e; entries from r.count
    // on may be stale.
    for (Drawer &w : drawers_) {
        for (int k = 0; k < w.take; ++k) r.order[static_cast<std::size_t>(w.slot + k)] = w.next + k;
        w.next += w.take;
    }
}

void StreamDraws::draw(int d, Round &r, const double *prop1, const double *prop2, int lanes,
                       std::uint64_t *bits) {
    Drawer &w = drawers_[static_cast<std::size_t>(d)];
    if (w.take == 0 || n_ <= 0) return;
    if (!w.placed) {
        // Counts from start, not next, which plan_round() has already moved past this round.
        w.stream.jump(static_cast<std::uint64_t>(w.start) * static_cast<std::uint64_t>(n_));
        w.placed = true;
    }
    auto fill = [&w](double *out, int k) { w.stream.draw(out, static_cast<std::size_t>(k)); };
    const std::size_t n = static_cast<std::size_t>(n_);
    if (bits == nullptr) {
        // Its batches are its own: clear their masks, then mark them.
        const std::size_t from = static_cast<std::size_t>(w.slot / lanes) * n;
        const std::size_t to = static_cast<std::size_t>((w.slot + w.take - 1) / lanes + 1) * n;
        std::fill(r.mask.begin() + static_cast<std::ptrdiff_t>(from),
                  r.mask.begin() + static_cast<std::ptrdiff_t>(to), 0);
        for (int e = w.slot; e < w.slot + w.take; ++e) {
            Deviates<decltype(fill)> deviates(fill, n_);
            draw_exchange_into(r, e, prop1, prop2, n_, lanes,
                               [&deviates] { return deviates.next(); });
        }
        return;
    }
    const std::size_t words = bit_words(n_);
    for (int e = w.slot; e < w.slot + w.take; ++e) {
        std::uint64_t *row = bits + static_cast<std::size_t>(e) * words;
        std::uint64_t word = 0;
        Deviates<decltype(fill)> deviates(fill, n_);
        const int last = n_ - 1;
        const Divisors dv = draw_exchange(
            prop1, prop2, n_, [&deviates] { return deviates.next(); },
            [&word, row, last](int i, bool exchanged) {
                // Whole words are stored, at the 64th location or the last (for n = 100 at i = 63
                // and 99), so the rows need no clearing.
                word |= static_cast<std::uint64_t>(exchanged) << (i & 63);
                if ((i & 63) == 63 || i == last) {
                    row[i >> 6] = word;
                    word = 0;
                }
            },
            [row, prop1, prop2](int i) {
                const bool exchanged = ((row[i >> 6] >> (i & 63)) & 1u) != 0;
                return exchanged_pair(prop1[i], prop2[i], exchanged).second;
            });
        r.s[e] = dv.s;
        r.t[e] = dv.t;
    }
}

void StreamDraws::combine(Round &r, int lanes, int batch, int first, int last,
                          const std::uint64_t *bits) const {
    const std::size_t words = bit_words(n_);
    const int e0 = batch * lanes;
    // With 16 lanes and 20 exchanges, batch 1 has 4; its higher mask bits stay 0.
    const int count = std::min(lanes, r.count - e0);
    std::uint16_t *mask = r.mask.data() + static_cast<std::size_t>(batch) * n_;
    for (int i = first; i < last; ++i) {
        unsigned m = 0;
        const std::size_t word = static_cast<std::size_t>(i >> 6);
        for (int l = 0; l < count; ++l) {
            const std::uint64_t row = bits[static_cast<std::size_t>(e0 + l) * words + word];
            m |= static_cast<unsigned>((row >> (i & 63)) & 1u) << l;
        }
        // Assigned, not or-ed, so old masks need no clearing.
        mask[i] = static_cast<std::uint16_t>(m);
    }
}

int shared_per_drawer(int drawers, int lanes) {
    drawers = std::max(drawers, 1);
    // For 5 drawers and 16 lanes, q = 1 and 2 leave 11 and 6 lanes empty; q = 3 leaves 1, and 8 <=
    // 16 accepts it.
    for (int q = 1; q < lanes; ++q) {
        const int used = drawers * q;
        const int lanes_of_batches = (used + lanes - 1) / lanes * lanes;
        if (8 * (lanes_of_batches - used) <= lanes_of_batches) return q;
    }
    return lanes;
}

}  // namespace morvane::sweep
