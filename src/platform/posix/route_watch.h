// Whether the machine has a way out, and word when that may have changed: rtnetlink, which any
// user may read.
#pragma once

#include <optional>
#include <string_view>

namespace zarn::platform {

// A socket that becomes readable when a link, an address or a route changes; nothing when the
// system gives none. The caller owns it (close it) and reads it with drainRouteEvents.
std::optional<int> openRouteEvents();

// Reads and forgets every message waiting on `fd`; never blocks.
void drainRouteEvents(int fd);

// A default route (IPv4 or IPv6) of the main table on an interface that is up and is not
// `tunnelInterface`: what the tunnel's own routes cannot fake. False when the table cannot be read.
bool hasUplink(std::string_view tunnelInterface);

} // namespace zarn::platform
