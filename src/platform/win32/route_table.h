// The routes hasUplink decides on, read from the IP Helper's forward table with the table's calls
// handed in, so that tests can put in a table of their own.
#pragma once

// Winsock first: the IP Helper headers need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/uplink.h"

#include <functional>
#include <optional>
#include <vector>

namespace zarn::platform::win32 {

struct ForwardTableCalls {
    std::function<DWORD(ADDRESS_FAMILY, PMIB_IPFORWARD_TABLE2 *)> get = ::GetIpForwardTable2;
    std::function<DWORD(PMIB_IF_ROW2)> interfaceRow = ::GetIfEntry2;
    std::function<void(PVOID)> free = ::FreeMibTable;
};

// Both families' routes towards the unspecified address, each with its interface's alias and
// whether that interface is operationally up; nothing when the table cannot be read.
std::optional<std::vector<RouteSeen>> routesTowardsEverywhere(const ForwardTableCalls &calls);

} // namespace zarn::platform::win32
