/*
 * Judges routes the caller has already read, touching no system table itself; one qualifying route
 * suffices, and an empty list gives false.
 */
#include "platform/uplink.h"

#include <algorithm>

namespace zarn::platform {

bool hasWayOut(std::span<const RouteSeen> routes, std::string_view tunnelInterface)
{
    return std::any_of(routes.begin(), routes.end(), [tunnelInterface](const RouteSeen &route) {
        return route.prefixLength == 0 && route.interfaceUp && !route.interfaceName.empty() &&
               route.interfaceName != tunnelInterface;
    });
}

} // namespace zarn::platform
