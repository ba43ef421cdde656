// One real HTTP request, timed, that never runs past a deadline.
#pragma once

#include "lifetime.h"

#include <chrono>
#include <string>

namespace zarn::corestub {

enum class RoundTripStatus { Answered, TimedOut, Failed };

struct RoundTrip {
    RoundTripStatus status = RoundTripStatus::Failed;
    std::chrono::milliseconds elapsed{0}; // when answered: at least 1 ms
};

// Sends HEAD to `url`, as the real core's delay test does; an https:// address is asked in plain HTTP
// at its host and port (the stand-in has no TLS). Any HTTP answer counts: the delay test measures the
// trip, not the page. Gives up at `deadline` or when the stub stops.
RoundTrip measureRoundTrip(const std::string &url, Lifetime::Clock::time_point deadline,
                           const Lifetime &lifetime);

} // namespace zarn::corestub
