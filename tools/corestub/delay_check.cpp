#include "delay_check.h"

#include "round_trip.h"

namespace zarn::corestub {

DelayCheck runDelayCheck(const CoreDocument &document, const StubBehaviour &behaviour,
                         const Lifetime &lifetime, const std::string &tag, const std::string &url,
                         std::chrono::milliseconds timeout)
{
    const auto deadline = Lifetime::Clock::now() + timeout;
    std::chrono::milliseconds simulated{0};
    // The document was checked for dangling and circular detours; the bound only guards the loop.
    const OutboundInfo *hop = document.findOutbound(tag);
    for (std::size_t hops = 0; hop != nullptr && hops <= document.outbounds.size(); ++hops) {
        if (!hop->server.empty()) {
            if (behaviour.isUnreachable(hop->server, hop->serverPort))
                return {DelayOutcome::Failed, {}};
            simulated += behaviour.delayOf(hop->server, hop->serverPort);
        }
        hop = hop->detour.empty() ? nullptr : document.findOutbound(hop->detour);
    }

    if (!lifetime.waitUntil(std::min(Lifetime::Clock::now() + simulated, deadline)))
        return {DelayOutcome::Failed, {}};
    const RoundTrip trip = measureRoundTrip(url, deadline, lifetime);
    switch (trip.status) {
    case RoundTripStatus::Answered:
        break;
    case RoundTripStatus::TimedOut:
        return {DelayOutcome::TimedOut, {}};
    case RoundTripStatus::Failed:
        return {DelayOutcome::Failed, {}};
    }
    const auto delay = simulated + trip.elapsed;
    if (delay > timeout)
        return {DelayOutcome::TimedOut, {}};
    return {DelayOutcome::Measured, delay};
}

} // namespace zarn::corestub
