// When the tunnel's session began, as the screens and the command line count it.
#pragma once

#include "app/core/tunnel/vpn_status.h"

#include <cstdint>
#include <optional>

namespace zarn {

// The session's start after the tunnel reached `now` at `nowMs`: kept while it stays connected, taken
// when it becomes connected, gone in any other phase.
inline std::optional<std::int64_t> sessionStartAfter(std::optional<std::int64_t> start, VpnPhase now,
                                                     std::int64_t nowMs)
{
    if (now != VpnPhase::connected)
        return std::nullopt;
    return start ? start : nowMs;
}

} // namespace zarn
