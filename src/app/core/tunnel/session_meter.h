#pragma once

#include "app/core/tunnel/traffic_stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// Totals and a short rate history of the current tunnel, fed once per traffic line.
class SessionMeter {
public:
    static constexpr std::size_t kHistory = 24;

    // Bytes of one second in each direction; negative samples count as nothing.
    void add(double down, double up);
    TrafficStats snapshot(int latencyMs) const;
    void reset();

    std::int64_t downTotal() const { return m_downTotal; }
    std::int64_t upTotal() const { return m_upTotal; }

private:
    std::int64_t m_downTotal = 0;
    std::int64_t m_upTotal = 0;
    std::vector<double> m_downHistory;
    std::vector<double> m_upHistory;
};

// "0 B", "512 B", "1.5 KB", "2 KB", "100 KB", "1.50 GB": byte counts as the home screen shows them.
std::string formatSessionBytes(std::int64_t bytes);

} // namespace zarn
