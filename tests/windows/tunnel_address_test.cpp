// The stale tunnel address on Windows: which entries of the unicast address table are deleted, seen
// through a table of the test's own (under Wine the real table is the Linux machine's, which a test
// must not change), and the real table calls made once for each family.
#include "platform/platform.h"
#include "platform/win32/tunnel_address.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zarn::platform::win32 {
namespace {

struct Row {
    ADDRESS_FAMILY family;
    const char *address; // text form of the family's address
    NET_IFINDEX interfaceIndex;
    UINT8 prefixLength;
};

MIB_UNICASTIPADDRESS_ROW makeRow(const Row &shape)
{
    MIB_UNICASTIPADDRESS_ROW row{};
    row.Address.si_family = shape.family;
    void *bytes = shape.family == AF_INET ? static_cast<void *>(&row.Address.Ipv4.sin_addr)
                                         : static_cast<void *>(&row.Address.Ipv6.sin6_addr);
    EXPECT_EQ(::inet_pton(shape.family, shape.address, bytes), 1) << shape.address;
    row.InterfaceIndex = shape.interfaceIndex;
    row.OnLinkPrefixLength = shape.prefixLength;
    return row;
}

// A table laid out as the system hands it out, in memory that the fake free releases.
PMIB_UNICASTIPADDRESS_TABLE makeTable(const std::vector<MIB_UNICASTIPADDRESS_ROW> &rows)
{
    const std::size_t size = offsetof(MIB_UNICASTIPADDRESS_TABLE, Table) + rows.size() * sizeof(rows[0]);
    auto *table = static_cast<PMIB_UNICASTIPADDRESS_TABLE>(std::calloc(1, size));
    table->NumEntries = static_cast<ULONG>(rows.size());
    std::memcpy(table->Table, rows.data(), rows.size() * sizeof(rows[0]));
    return table;
}

// Every row the removal may meet, of both families, whichever family it asks for: it must not
// rely on the table being filtered for it.
std::vector<MIB_UNICASTIPADDRESS_ROW> mixedRows()
{
    std::vector<MIB_UNICASTIPADDRESS_ROW> rows = {
        makeRow({AF_INET, "172.19.88.1", 5, 30}),           // 0: the tunnel's, on a left-over adapter
        makeRow({AF_INET, "172.19.88.1", 9, 32}),           // 1: the same on another interface
        makeRow({AF_INET, "172.19.88.2", 5, 30}),           // 2: its neighbour stays
        makeRow({AF_INET6, "fdfe:dcba:9876::1", 5, 126}),   // 3: the tunnel's IPv6 address
        makeRow({AF_INET6, "fdfe:dcba:9876::1", 11, 64}),   // 4: the same, another length
        makeRow({AF_INET6, "fdfe:dcba:9876::2", 5, 126}),   // 5: its neighbour stays
        makeRow({AF_INET6, "::1", 1, 128}),                 // 6: loopback stays
        makeRow({AF_INET6, "fe80::1", 5, 64}),              // 7: link-local stays
    };
    // 8: an IPv6 row whose flow information holds the bytes of 172.19.88.1, where an IPv4 row
    // keeps its address.
    MIB_UNICASTIPADDRESS_ROW flow = makeRow({AF_INET6, "2001:db8::7", 5, 64});
    ::inet_pton(AF_INET, "172.19.88.1", &flow.Address.Ipv6.sin6_flowinfo);
    rows.push_back(flow);
    // 9: an IPv4 row whose bytes, read as IPv6, would be the tunnel's IPv6 address.
    MIB_UNICASTIPADDRESS_ROW shadow = makeRow({AF_INET, "10.0.0.1", 5, 8});
    ::inet_pton(AF_INET6, "fdfe:dcba:9876::1", &shadow.Address.Ipv6.sin6_addr);
    shadow.Address.si_family = AF_INET;
    rows.push_back(shadow);
    return rows;
}

struct FakeTable {
    DWORD getResult = NO_ERROR;
    DWORD removeResult = NO_ERROR;
    std::vector<ADDRESS_FAMILY> asked;
    std::vector<ULONG> removed; // row positions, in the order of the calls
    int freed = 0;
    PMIB_UNICASTIPADDRESS_TABLE handedOut = nullptr;

    UnicastAddressTableCalls calls()
    {
        UnicastAddressTableCalls c;
        c.get = [this](ADDRESS_FAMILY family, PMIB_UNICASTIPADDRESS_TABLE *table) {
            asked.push_back(family);
            if (getResult != NO_ERROR)
                return getResult;
            handedOut = makeTable(mixedRows());
            *table = handedOut;
            return DWORD{NO_ERROR};
        };
        c.remove = [this](const MIB_UNICASTIPADDRESS_ROW *row) {
            removed.push_back(static_cast<ULONG>(row - handedOut->Table));
            return removeResult;
        };
        c.free = [this](PVOID memory) {
            EXPECT_EQ(memory, handedOut);
            ++freed;
            std::free(memory);
        };
        return c;
    }
};

TEST(StaleTunnelAddress, EveryEntryOfTheAddressIsDeletedAndNothingElse)
{
    struct Case {
        const char *address;
        std::vector<ADDRESS_FAMILY> asked;
        std::vector<ULONG> removed;
    };
    const std::vector<Case> cases = {
        {"172.19.88.1", {AF_INET}, {0, 1}},
        {"fdfe:dcba:9876::1", {AF_INET6}, {3, 4}},
        {"FDFE:DCBA:9876:0:0:0:0:1", {AF_INET6}, {3, 4}}, // any spelling of the same address
        {"fdfe:dcba:9876::1/126", {}, {}},                // a prefix is not an address: nothing is read
        {"ZarnTun", {}, {}},
        {"", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        FakeTable fake;
        removeInterfaceAddress(c.address, fake.calls());
        EXPECT_EQ(fake.asked, c.asked);
        EXPECT_EQ(fake.removed, c.removed);
        EXPECT_EQ(fake.freed, c.asked.empty() ? 0 : 1);
    }
}

TEST(StaleTunnelAddress, FailuresAreIgnored)
{
    FakeTable refusing; // a failed delete does not stop the others
    refusing.removeResult = ERROR_ACCESS_DENIED;
    removeInterfaceAddress("fdfe:dcba:9876::1", refusing.calls());
    EXPECT_EQ(refusing.removed, (std::vector<ULONG>{3, 4}));
    EXPECT_EQ(refusing.freed, 1);

    FakeTable unreadable; // no table: nothing to delete, nothing to free
    unreadable.getResult = ERROR_NOT_SUPPORTED;
    removeInterfaceAddress("172.19.88.1", unreadable.calls());
    EXPECT_EQ(unreadable.asked, (std::vector<ADDRESS_FAMILY>{AF_INET}));
    EXPECT_TRUE(unreadable.removed.empty());
    EXPECT_EQ(unreadable.freed, 0);
}

// The real calls, once per family, on a system that holds neither address: the rest of its table
// is left as it was.
TEST(StaleTunnelAddress, RealTableKeepsOtherAddresses)
{
    const auto count = [](ADDRESS_FAMILY family) {
        PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
        if (::GetUnicastIpAddressTable(family, &table) != NO_ERROR || table == nullptr)
            return -1L;
        const long entries = static_cast<long>(table->NumEntries);
        ::FreeMibTable(table);
        return entries;
    };
    const long ipv4 = count(AF_INET);
    const long ipv6 = count(AF_INET6);
    ASSERT_GT(ipv4, 0) << "the IPv4 table cannot be read";
    platform::removeInterfaceAddress("172.19.88.1");
    platform::removeInterfaceAddress("fdfe:dcba:9876::1");
    EXPECT_EQ(count(AF_INET), ipv4);
    EXPECT_EQ(count(AF_INET6), ipv6);
}

} // namespace
} // namespace zarn::platform::win32
