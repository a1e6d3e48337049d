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

bool draw_round(Round &r, const double *prop1, const double *prop2, int n, int lanes, int first,
                int count, Host &host, Poller &poller) {
    r.first = first;
    r.count = count;
    r.order.clear();
    const std::size_t batches = static_cast<std::size_t>((count + lanes - 1) / lanes);
    std::fill(r.mask.begin(), r.mask.begin() + static_cast<std::ptrdiff_t>(batches * n), 0);
    for (int e = 0; e < count; ++e) {
        if (poller.interrupted()) return false;
        auto fill = [&host](double *out, int k) { host.uniforms(out, k); };
        Deviates<decltype(fill)> deviates(fill, n);
        draw_exchange_into(r, e, prop1, prop2, n, lanes, [&deviates] { return deviates.next(); });
    }
    return true;
}

}  // namespace morvane::sweep
