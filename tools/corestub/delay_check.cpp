#include "delay_check.h"

#include "round_trip.h"

namespace zarn::corestub {

namespace {

// How long the real core keeps trying a relay that answers nothing before its delay test fails (503):
// a TCP dial gives up after 5 s; a request over UDP (QUIC) waits for the test's whole 15 s limit.
constexpr std::chrono::milliseconds kTcpDialLimit{5000};
constexpr std::chrono::milliseconds kRequestLimit{15000};

bool overTcp(const OutboundInfo &outbound)
{
    return outbound.type == "vless";
}

} // namespace

DelayCheck runDelayCheck(const CoreDocument &document, const StubBehaviour &behaviour,
                         const Lifetime &lifetime, const std::string &tag, const std::string &url,
                         std::chrono::milliseconds timeout)
{
    const auto started = Lifetime::Clock::now();
    const auto deadline = started + timeout;
    std::chrono::milliseconds simulated{0};
    // The document was checked for dangling and circular detours; the bound only guards the loop.
    const OutboundInfo *hop = document.findOutbound(tag);
    for (std::size_t hops = 0; hop != nullptr && hops <= document.outbounds.size(); ++hops) {
        if (!hop->server.empty()) {
            if (behaviour.isUnreachable(hop->server, hop->serverPort))
                return {DelayOutcome::Failed, {}};
            if (behaviour.isSilent(hop->server, hop->serverPort)) {
                // Nothing comes back: the test ends at its timeout (504) or, sooner, when the core
                // gives up on the relay (503).
                const auto givesUp = started + (overTcp(*hop) ? kTcpDialLimit : kRequestLimit);
                if (!lifetime.waitUntil(std::min(givesUp, deadline)) || givesUp < deadline)
                    return {DelayOutcome::Failed, {}};
                return {DelayOutcome::TimedOut, {}};
            }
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
