// The routes the Windows watch decides on: which rows of the forward table are handed to the rule,
// with which interface, seen through a table of the test's own; and the real table, which Wine
// fills from the Linux machine's.
#include "coredoc/core_names.h"
#include "platform/uplink.h"
#include "platform/win32/route_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zarn::platform::win32 {
namespace {

struct Row {
    ADDRESS_FAMILY family;
    const char *prefix; // text form of the family's address
    UINT8 length;
    NET_IFINDEX interfaceIndex;
};

MIB_IPFORWARD_ROW2 makeRow(const Row &shape)
{
    MIB_IPFORWARD_ROW2 row{};
    SOCKADDR_INET &prefix = row.DestinationPrefix.Prefix;
    prefix.si_family = shape.family;
    void *bytes = shape.family == AF_INET ? static_cast<void *>(&prefix.Ipv4.sin_addr)
                                          : static_cast<void *>(&prefix.Ipv6.sin6_addr);
    EXPECT_EQ(::inet_pton(shape.family, shape.prefix, bytes), 1) << shape.prefix;
    row.DestinationPrefix.PrefixLength = shape.length;
    row.InterfaceIndex = shape.interfaceIndex;
    row.InterfaceLuid.Value = 1000 + shape.interfaceIndex;
    return row;
}

struct Interface {
    const wchar_t *alias;
    IF_OPER_STATUS status;
};

struct FakeTable {
    std::vector<MIB_IPFORWARD_ROW2> rows;
    std::map<NET_IFINDEX, Interface> interfaces; // an index missing here is one that went away
    DWORD getResult = NO_ERROR;
    std::vector<ADDRESS_FAMILY> asked;
    std::vector<ULONG64> lookedUp; // the LUIDs the interface rows were asked by
    int freed = 0;
    PMIB_IPFORWARD_TABLE2 handedOut = nullptr;

    ForwardTableCalls calls()
    {
        ForwardTableCalls c;
        c.get = [this](ADDRESS_FAMILY family, PMIB_IPFORWARD_TABLE2 *table) {
            asked.push_back(family);
            if (getResult != NO_ERROR)
                return getResult;
            const std::size_t size = offsetof(MIB_IPFORWARD_TABLE2, Table) + rows.size() * sizeof(rows[0]);
            handedOut = static_cast<PMIB_IPFORWARD_TABLE2>(std::calloc(1, size));
            handedOut->NumEntries = static_cast<ULONG>(rows.size());
            std::memcpy(handedOut->Table, rows.data(), rows.size() * sizeof(rows[0]));
            *table = handedOut;
            return DWORD{NO_ERROR};
        };
        c.interfaceRow = [this](PMIB_IF_ROW2 row) {
            lookedUp.push_back(row->InterfaceLuid.Value);
            const auto found = interfaces.find(row->InterfaceIndex);
            if (found == interfaces.end())
                return DWORD{ERROR_FILE_NOT_FOUND};
            std::wcsncpy(row->Alias, found->second.alias, IF_MAX_STRING_SIZE);
            row->OperStatus = found->second.status;
            return DWORD{NO_ERROR};
        };
        c.free = [this](PVOID memory) {
            EXPECT_EQ(memory, handedOut);
            ++freed;
            std::free(memory);
        };
        return c;
    }
};

TEST(ForwardTable, RoutesTowardsEverywhereAreHandedOverWithTheirInterface)
{
    FakeTable fake;
    fake.rows = {
        makeRow({AF_INET, "0.0.0.0", 0, 5}),   // the Ethernet's default route
        makeRow({AF_INET, "10.1.0.0", 16, 5}), // its own network: not towards everywhere
        makeRow({AF_INET, "0.0.0.0", 1, 9}),   // the tunnel's two halves
        makeRow({AF_INET, "128.0.0.0", 1, 9}),
        makeRow({AF_INET6, "::", 0, 7}), // the Wi-Fi's IPv6 default, link down
        makeRow({AF_INET6, "2001:db8::", 32, 7}),
        makeRow({AF_INET6, "::", 0, 12}), // an interface that went away since
    };
    // An IPv4 default route whose bytes, read as IPv6, would be no unspecified address: the family
    // says where the address is (the IPv6 rows above are zero where an IPv4 row keeps its own).
    MIB_IPFORWARD_ROW2 shadow = makeRow({AF_INET, "0.0.0.0", 0, 9});
    ::inet_pton(AF_INET6, "2001:db8::1", &shadow.DestinationPrefix.Prefix.Ipv6.sin6_addr);
    fake.rows.push_back(shadow);
    fake.interfaces = {{5, {L"Ethernet", IfOperStatusUp}},
                       {7, {L"Wi-Fi \x00e9t\x00e9", IfOperStatusDown}},
                       {9, {L"ZarnTun", IfOperStatusUp}}};

    const auto routes = routesTowardsEverywhere(fake.calls());

    ASSERT_TRUE(routes);
    const std::vector<RouteSeen> expected = {{0, "Ethernet", true},
                                             {1, "ZarnTun", true},
                                             {0, "Wi-Fi \xc3\xa9t\xc3\xa9", false},
                                             {0, "", false},
                                             {0, "ZarnTun", true}};
    EXPECT_EQ(*routes, expected);
    EXPECT_EQ(fake.asked, (std::vector<ADDRESS_FAMILY>{AF_UNSPEC}));
    EXPECT_EQ(fake.lookedUp, (std::vector<ULONG64>{1005, 1009, 1007, 1012, 1009}));
    EXPECT_EQ(fake.freed, 1);
    EXPECT_TRUE(hasWayOut(*routes, coredoc::kTunnelInterface));
}

TEST(ForwardTable, AnUnreadableTableIsNoWayOut)
{
    FakeTable fake;
    fake.getResult = ERROR_NOT_SUPPORTED;
    EXPECT_FALSE(routesTowardsEverywhere(fake.calls()));
    EXPECT_EQ(fake.freed, 0);
}

// The real calls. Wine fills the table from the Linux machine's, whichever way out it has or not:
// the table must be readable, and hasUplink is the rule over what it shows.
TEST(ForwardTable, RealTableIsReadAndDecided)
{
    const auto routes = routesTowardsEverywhere(ForwardTableCalls{});
    ASSERT_TRUE(routes) << "the forward table cannot be read";
    EXPECT_EQ(platform::hasUplink(coredoc::kTunnelInterface), hasWayOut(*routes, coredoc::kTunnelInterface));
}

} // namespace
} // namespace zarn::platform::win32
