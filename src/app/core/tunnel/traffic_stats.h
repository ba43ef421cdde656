#pragma once

#include <cstdint>
#include <vector>

namespace zarn {

// One traffic figure of the current tunnel. Rates are bytes per second, oldest first, at most 24.
struct TrafficStats {
    int latencyMs = -1;
    std::int64_t downBytes = 0;
    std::int64_t upBytes = 0;
    std::vector<double> downRates;
    std::vector<double> upRates;

    bool operator==(const TrafficStats &) const = default;
};

} // namespace zarn
