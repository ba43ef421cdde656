// Word when the machine's way out may have changed: rtnetlink, which any user may read. Its
// routes for hasUplink (platform/uplink.h) are read from the main table here too.
#pragma once

#include <optional>

namespace zarn::platform {

// A socket that becomes readable when a link, an address or a route changes; nothing when the
// system gives none. The caller owns it (close it) and reads it with drainRouteEvents.
std::optional<int> openRouteEvents();

// Reads and forgets every message waiting on `fd`; never blocks.
void drainRouteEvents(int fd);

} // namespace zarn::platform
