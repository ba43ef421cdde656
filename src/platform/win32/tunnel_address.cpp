// Removal of a stale tunnel address (IPv4 or IPv6) from the IP Helper's unicast address table.
#include "tunnel_address.h"

#include "platform/platform.h"

#include <cstring>
#include <optional>
#include <string>

namespace zarn::platform::win32 {
namespace {

std::optional<SOCKADDR_INET> parseAddress(std::string_view text)
{
    const std::string address(text);
    SOCKADDR_INET parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed.Ipv4.sin_addr) == 1) {
        parsed.si_family = AF_INET;
        return parsed;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &parsed.Ipv6.sin6_addr) == 1) {
        parsed.si_family = AF_INET6;
        return parsed;
    }
    return std::nullopt;
}

// The family decides which member of the union holds the address: an IPv6 row's flow information
// lies where an IPv4 row keeps its address.
bool sameAddress(const SOCKADDR_INET &entry, const SOCKADDR_INET &wanted)
{
    if (entry.si_family != wanted.si_family)
        return false;
    if (wanted.si_family == AF_INET)
        return entry.Ipv4.sin_addr.S_un.S_addr == wanted.Ipv4.sin_addr.S_un.S_addr;
    return std::memcmp(&entry.Ipv6.sin6_addr, &wanted.Ipv6.sin6_addr, sizeof wanted.Ipv6.sin6_addr) == 0;
}

} // namespace

void removeInterfaceAddress(std::string_view address, const UnicastAddressTableCalls &calls)
{
    const auto wanted = parseAddress(address);
    if (!wanted)
        return;
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    if (calls.get(wanted->si_family, &table) != NO_ERROR || table == nullptr)
        return;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_UNICASTIPADDRESS_ROW &row = table->Table[i];
        if (sameAddress(row.Address, *wanted))
            calls.remove(&row);
    }
    calls.free(table);
}

} // namespace zarn::platform::win32

namespace zarn::platform {

void removeInterfaceAddress(std::string_view address)
{
    win32::removeInterfaceAddress(address, win32::UnicastAddressTableCalls{});
}

} // namespace zarn::platform
