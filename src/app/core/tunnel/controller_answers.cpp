/*
 * Turns the controller's JSON text into plain numbers. Parsing is told not to throw, so malformed
 * input comes back as an empty optional that the caller tests.
 */
#include "app/core/tunnel/controller_answers.h"

#include "app/core/json.h"

#include <cmath>

namespace zarn {

std::optional<TrafficSample> readTrafficLine(std::string_view line)
{
    const Json sample = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (sample.is_discarded() || !sample.is_object())
        return std::nullopt;
    auto number = [&](const char *key) {
        const auto it = sample.find(key);
        return it != sample.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    return TrafficSample{number("down"), number("up")};
}

std::optional<int> readDelayAnswer(std::string_view body)
{
    const Json answer = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || !answer.is_object())
        return std::nullopt;
    const auto it = answer.find("delay");
    if (it == answer.end() || !it->is_number())
        return std::nullopt;
    const double value = std::round(it->get<double>());
    // Tested before the cast, because converting a double outside int's range is undefined. 41.6
    // was rounded to 42 and passes; 3e9 gives nothing.
    if (!std::isfinite(value) || std::abs(value) > 1e9)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace zarn
