// The default routes of both families from the IP Helper's forward table, and hasUplink over them.
#include "route_table.h"

#include "text.h"

#include <algorithm>
#include <cstddef>

namespace zarn::platform::win32 {
namespace {

// The family decides which member of the union holds the address.
bool unspecified(const SOCKADDR_INET &address)
{
    if (address.si_family == AF_INET)
        return address.Ipv4.sin_addr.S_un.S_addr == 0;
    if (address.si_family != AF_INET6)
        return false;
    const auto *bytes = address.Ipv6.sin6_addr.s6_addr;
    return std::all_of(bytes, bytes + sizeof address.Ipv6.sin6_addr.s6_addr, [](UCHAR b) { return b == 0; });
}

RouteSeen routeOn(const MIB_IPFORWARD_ROW2 &row, const ForwardTableCalls &calls)
{
    RouteSeen route{row.DestinationPrefix.PrefixLength, {}, false};
    MIB_IF_ROW2 interfaceRow{};
    interfaceRow.InterfaceLuid = row.InterfaceLuid;
    interfaceRow.InterfaceIndex = row.InterfaceIndex;
    // A failed lookup does not drop the route: it is returned with its prefix length, no name and
    // marked as not up.
    if (calls.interfaceRow(&interfaceRow) != NO_ERROR)
        return route; // gone since the table was read
    // Alias is a fixed array, so the search is bounded by its end even if no terminator is found.
    const std::size_t aliasLength =
        std::find(std::begin(interfaceRow.Alias), std::end(interfaceRow.Alias), L'\0') -
        std::begin(interfaceRow.Alias);
    route.interfaceName = toUtf8(std::wstring_view(interfaceRow.Alias, aliasLength));
    route.interfaceUp = interfaceRow.OperStatus == IfOperStatusUp;
    return route;
}

} // namespace

std::optional<std::vector<RouteSeen>> routesTowardsEverywhere(const ForwardTableCalls &calls)
{
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    // AF_UNSPEC fetches the IPv4 and IPv6 rows in one table. A failed read gives nullopt, which
    // differs from an empty list: table read, no matching route.
    if (calls.get(AF_UNSPEC, &table) != NO_ERROR || table == nullptr)
        return std::nullopt;
    std::vector<RouteSeen> routes;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2 &row = table->Table[i];
        if (unspecified(row.DestinationPrefix.Prefix))
            routes.push_back(routeOn(row, calls));
    }
    // Each row above is a reference into this block, so it is released only after the loop.
    calls.free(table);
    return routes;
}

} // namespace zarn::platform::win32

namespace zarn::platform {

// An unreadable table answers false without asking hasWayOut.
bool hasUplink(std::string_view tunnelInterface)
{
    const auto routes = win32::routesTowardsEverywhere(win32::ForwardTableCalls{});
    return routes && hasWayOut(*routes, tunnelInterface);
}

} // namespace zarn::platform
