#include "app/core/tunnel/session_meter.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zarn {

namespace {

void push(std::vector<double> &history, double value)
{
    history.push_back(value);
    if (history.size() > SessionMeter::kHistory)
        history.erase(history.begin(), history.end() - SessionMeter::kHistory);
}

// Adds a positive sample to a total, stopping at the largest count: a broken feed can send numbers
// no conversion to an integer survives.
void addTo(std::int64_t &total, double value)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (!(value < 9.2e18)) {
        total = kMax;
        return;
    }
    const std::int64_t rounded = std::llround(value);
    total = rounded > kMax - total ? kMax : total + rounded;
}

// Decimals with a point whatever the process locale: printf would follow LC_NUMERIC ("1,5 KB").
std::string fixed(double value, int places)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    return written.ec == std::errc() ? std::string(text, written.ptr) : std::string("0");
}

std::string unit(const char *name, double value, int places = 1)
{
    if (value >= 100)
        return fixed(std::round(value), 0) + " " + name;
    std::string number = fixed(value, places);
    // Drop the decimals only when they are all zero: "2.0" becomes "2", "1.50" stays.
    if (const auto point = number.find('.'); point != std::string::npos &&
                                              number.find_first_not_of('0', point + 1) == std::string::npos)
        number.erase(point);
    return number + " " + name;
}

} // namespace

void SessionMeter::add(double down, double up)
{
    // A NaN or infinite sample from a broken feed line must not poison the totals.
    if (!std::isfinite(down))
        down = 0;
    if (!std::isfinite(up))
        up = 0;
    if (down > 0)
        addTo(m_downTotal, down);
    if (up > 0)
        addTo(m_upTotal, up);
    push(m_downHistory, down < 0 ? 0 : down);
    push(m_upHistory, up < 0 ? 0 : up);
}

TrafficStats SessionMeter::snapshot(int latencyMs) const
{
    return TrafficStats{latencyMs, m_downTotal, m_upTotal, m_downHistory, m_upHistory};
}

void SessionMeter::reset()
{
    m_downTotal = 0;
    m_upTotal = 0;
    m_downHistory.clear();
    m_upHistory.clear();
}

std::string formatSessionBytes(std::int64_t bytes)
{
    if (bytes < 1)
        return "0 B";
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1048576)
        return unit("KB", static_cast<double>(bytes) / 1024);
    if (bytes < 1073741824)
        return unit("MB", static_cast<double>(bytes) / 1048576);
    return unit("GB", static_cast<double>(bytes) / 1073741824, 2);
}

} // namespace zarn
