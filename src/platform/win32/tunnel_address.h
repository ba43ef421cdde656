// The removal of a stale tunnel address over the IP Helper's unicast address table, with the table's
// three calls handed in, so that tests can put in a table of their own and see what gets deleted.
#pragma once

// Winsock first: the IP Helper headers need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <functional>
#include <string_view>

namespace zarn::platform::win32 {

struct UnicastAddressTableCalls {
    std::function<DWORD(ADDRESS_FAMILY, PMIB_UNICASTIPADDRESS_TABLE *)> get = ::GetUnicastIpAddressTable;
    std::function<DWORD(const MIB_UNICASTIPADDRESS_ROW *)> remove = ::DeleteUnicastIpAddressEntry;
    std::function<void(PVOID)> free = ::FreeMibTable;
};

// Reads the table of the address's family (IPv4 dotted or IPv6 text form) and deletes every entry
// equal to it, on any interface and with any prefix length. Every failure is ignored.
void removeInterfaceAddress(std::string_view address, const UnicastAddressTableCalls &calls);

} // namespace zarn::platform::win32
