// The delay test of one outbound: a real round trip plus the simulated cost of its relays.
#pragma once

#include "core_document.h"
#include "lifetime.h"
#include "stub_behaviour.h"

#include <chrono>
#include <string>

namespace zarn::corestub {

enum class DelayOutcome { Measured, TimedOut, Failed };

struct DelayCheck {
    DelayOutcome outcome = DelayOutcome::Failed;
    std::chrono::milliseconds delay{0};
};

// The relays of an outbound are its own server and those of the outbounds it dials through
// (detour); "direct" has none. Each relay adds its simulated delay; one unreachable relay fails the
// test; a silent one holds it until the timeout or until the real core would give up on it (a TCP
// relay after 5 s, a UDP one after 15 s). The whole check never takes longer than `timeout`.
DelayCheck runDelayCheck(const CoreDocument &document, const StubBehaviour &behaviour,
                         const Lifetime &lifetime, const std::string &tag, const std::string &url,
                         std::chrono::milliseconds timeout);

} // namespace zarn::corestub
