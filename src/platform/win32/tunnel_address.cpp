// Removal of a stale IPv4 address from the IP Helper's unicast address table.
#include "platform/platform.h"

// Winsock first: the IP Helper headers need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <string>

namespace zarn::platform {

void removeIpv4Address(std::string_view address)
{
    IN_ADDR target{};
    if (::inet_pton(AF_INET, std::string(address).c_str(), &target) != 1)
        return;
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    if (::GetUnicastIpAddressTable(AF_INET, &table) != NO_ERROR || table == nullptr)
        return;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        MIB_UNICASTIPADDRESS_ROW &row = table->Table[i];
        if (row.Address.Ipv4.sin_addr.S_un.S_addr == target.S_un.S_addr)
            ::DeleteUnicastIpAddressEntry(&row);
    }
    ::FreeMibTable(table);
}

} // namespace zarn::platform
