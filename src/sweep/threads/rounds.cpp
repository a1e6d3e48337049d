// rounds.cpp: the drawing of a round's exchanges (rounds.h), on the calling
// thread, from R's generator through the host.
#include "../../internal.h"
// (internal.h first: the guard against fused multiply-add)

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../../random/exchange.h"
#include "rounds.h"

namespace morvane::sweep {

namespace {

// The deviates of one exchange, `count` in all, taken from the host in
// blocks (one call per block, not one per deviate), never more than the
// exchange uses.
class Deviates {
  public:
    Deviates(Host &host, int count) : host_(host), left_(count) {}
    double next() {
        if (at_ == filled_) {
            filled_ = left_ < kBlock ? left_ : kBlock;
            host_.uniforms(block_, filled_);
            left_ -= filled_;
            at_ = 0;
        }
        return block_[at_++];
    }

  private:
    static constexpr int kBlock = 1024;
    Host &host_;
    int left_;
    int at_ = 0, filled_ = 0;
    double block_[kBlock];
};

}  // namespace

bool draw_round(Round &r, const double *prop1, const double *prop2, int n, int lanes, int first,
                int count, Host &host, Poller &poller) {
    r.first = first;
    r.count = count;
    const std::size_t batches = static_cast<std::size_t>((count + lanes - 1) / lanes);
    std::fill(r.mask.begin(), r.mask.begin() + static_cast<std::ptrdiff_t>(batches * n), 0);
    for (int e = 0; e < count; ++e) {
        if (poller.interrupted()) return false;
        std::uint16_t *mask = r.mask.data() + static_cast<std::size_t>(e / lanes) * n;
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << (e % lanes));
        Deviates deviates(host, n);
        const Divisors d = draw_exchange(
            prop1, prop2, n, [&deviates] { return deviates.next(); },
            [mask, bit](int i, bool exchanged) {
                // No branch: see draw_exchange.
                const std::uint16_t set = static_cast<std::uint16_t>(-static_cast<int>(exchanged));
                mask[i] = static_cast<std::uint16_t>(mask[i] | (bit & set));
            },
            [mask, bit, prop1, prop2](int i) {
                return exchanged_pair(prop1[i], prop2[i], (mask[i] & bit) != 0).second;
            });
        r.s[e] = d.s;
        r.t[e] = d.t;
    }
    return true;
}

}  // namespace morvane::sweep
