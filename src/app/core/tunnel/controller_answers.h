#pragma once

#include <optional>
#include <string_view>

namespace zarn {

// Bytes of one second of the core's /traffic feed in each direction.
struct TrafficSample {
    double down = 0;
    double up = 0;
};

// One line of the /traffic feed. Nothing when the line is not a JSON object; a member that is
// missing or not a number counts as 0.
std::optional<TrafficSample> readTrafficLine(std::string_view line);

// The delay in whole ms of a /proxies/<tag>/delay answer body. Nothing when the body is not a JSON
// object with a finite numeric `delay` of at most 1e9 in size.
std::optional<int> readDelayAnswer(std::string_view body);

} // namespace zarn
