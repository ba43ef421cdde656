// Whether the machine has a way out other than the tunnel: one rule over the routes each OS reads
// from its own table (posix/route_watch.cpp: rtnetlink's main table; win32/route_table.cpp: the IP
// Helper's forward table).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zarn::platform {

// A route towards the unspecified address (0.0.0.0 or ::), as the OS's table shows it: a default
// route, or one half of the split default a tunnel adds beside it.
struct RouteSeen {
    int prefixLength = 0;
    std::string interfaceName; // Linux: the name; Windows: the alias. Empty: the interface is gone
    bool interfaceUp = false;

    friend bool operator==(const RouteSeen &, const RouteSeen &) = default;
};

// A default route (prefix length 0) on an interface that is there, is up and is not
// `tunnelInterface`: what the tunnel's own routes cannot fake.
bool hasWayOut(std::span<const RouteSeen> routes, std::string_view tunnelInterface);

// The routes of this machine's table decided by hasWayOut, IPv4 and IPv6; false when the table
// cannot be read.
bool hasUplink(std::string_view tunnelInterface);

} // namespace zarn::platform
