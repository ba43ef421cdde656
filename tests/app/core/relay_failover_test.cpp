/*
 * Checks the order in which relays are tried and the choice of the two ghost relays, using one
 * small fixed catalogue. Servers are built with just the fields the cases need, the wanted one is
 * named by id alone, and results are reduced to ids so that content and order are compared
 * together. Entries such as "A-tcp" are not in the catalogue: relayFailoverOrder makes them from a
 * server's tcpFallback. One ghost case feeds such an order into ghostEntry.
 */
#include "app/core/relay_failover.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

RelayServer relay(const std::string &id, const std::string &cc, bool twin = false)
{
    RelayServer s;
    s.id = id;
    s.city = id;
    s.cc = cc;
    s.endpoint.host = "198.51.100.1";
    s.endpoint.port = 443;
    if (twin) {
        RelayEndpoint fallback;
        fallback.host = "198.51.100.2";
        fallback.port = 8443;
        fallback.protocol = "reality";
        fallback.uuid = "u";
        s.tcpFallback = fallback;
    }
    return s;
}

ServerNode nodeFor(const std::string &id)
{
    ServerNode n;
    n.id = id;
    return n;
}

std::vector<std::string> ids(const std::vector<RelayServer> &servers)
{
    std::vector<std::string> out;
    for (const auto &s : servers)
        out.push_back(s.id);
    return out;
}

struct OrderCase {
    const char *name;
    ConnectMode mode;
    const char *requested;
    std::vector<std::string> expected;
    // GoogleTest finds this friend by argument lookup and prints the case name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

class FailoverOrder : public testing::TestWithParam<OrderCase> {};

// A and C have TCP fallbacks; two Japanese servers among five others (one written "jp").
const std::vector<RelayServer> kCatalogue = {
    relay("A", "US", true), relay("B", "DE"), relay("C", "US", true), relay("jp-tokyo", "JP", true),
    relay("sg-singapore", "SG"), relay("jp-osaka", "jp"), relay("uk-london", "GB"),
};

TEST_P(FailoverOrder, Produces)
{
    const OrderCase &c = GetParam();
    EXPECT_EQ(ids(relayFailoverOrder(kCatalogue, c.mode, nodeFor(c.requested))), c.expected);
}

// The first server tried is followed at once by its own fallback; the other fallbacks wait until
// the main relays are through. With B first, which has none, all three come last. Fixed mode keeps
// to one country and takes the first server's when the node is unknown. Case names become test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FailoverOrder, testing::Values(
    OrderCase{"smart_requested_without_twin", ConnectMode::smart, "B",
              {"B", "A", "C", "jp-tokyo", "sg-singapore", "jp-osaka", "uk-london", "A-tcp", "C-tcp", "jp-tokyo-tcp"}},
    OrderCase{"smart_requested_twin_follows_it", ConnectMode::smart, "A",
              {"A", "A-tcp", "B", "C", "jp-tokyo", "sg-singapore", "jp-osaka", "uk-london", "C-tcp", "jp-tokyo-tcp"}},
    OrderCase{"smart_unknown_node_keeps_catalogue_order", ConnectMode::ghost, "nope",
              {"A", "A-tcp", "B", "C", "jp-tokyo", "sg-singapore", "jp-osaka", "uk-london", "C-tcp", "jp-tokyo-tcp"}},
    OrderCase{"fixed_stays_in_country_case_insensitive", ConnectMode::fixed, "jp-osaka",
              {"jp-osaka", "jp-tokyo", "jp-tokyo-tcp"}},
    OrderCase{"fixed_unknown_node_uses_first_server", ConnectMode::fixed, "nope", {"A", "A-tcp", "C", "C-tcp"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FailoverOrderEdges, EmptyCatalogueAndEmptyCountryCodes)
{
    EXPECT_TRUE(relayFailoverOrder({}, ConnectMode::smart, nodeFor("A")).empty());
    EXPECT_TRUE(relayFailoverOrder({}, ConnectMode::fixed, nodeFor("A")).empty());
    // Blank country codes match each other: asking for z also yields x, while y is left out.
    const std::vector<RelayServer> blank = {relay("x", ""), relay("y", "DE"), relay("z", "")};
    EXPECT_EQ(ids(relayFailoverOrder(blank, ConnectMode::fixed, nodeFor("z"))), (std::vector<std::string>{"z", "x"}));
}

TEST(GhostRelays, ExitAndEntryChoice)
{
    EXPECT_EQ(ghostExit(kCatalogue, nodeFor("B")).id, "B");
    // An unknown node falls back to uk-london by id, not by position: without it, the next check
    // gets the first server.
    EXPECT_EQ(ghostExit(kCatalogue, nodeFor("nope")).id, "uk-london");
    EXPECT_EQ(ghostExit({relay("B", "DE"), relay("C", "US")}, nodeFor("nope")).id, "B");

    EXPECT_EQ(ghostEntry(kCatalogue, relay("B", "DE"))->id, "sg-singapore");
    // The preferred entry is the exit itself here, so the next preferred id that is present is
    // taken.
    EXPECT_EQ(ghostEntry(kCatalogue, relay("sg-singapore", "SG"))->id, "jp-tokyo") << "in-mumbai is absent";
    // No preferred entry left: the first other candidate, which may be the exit's own twin.
    const auto order = relayFailoverOrder({relay("A", "US", true)}, ConnectMode::ghost, nodeFor("A"));
    EXPECT_EQ(ghostEntry(order, order.front())->id, "A-tcp");
    // A lone relay without a fallback cannot be both exit and entry, so there is no entry.
    EXPECT_FALSE(ghostEntry({relay("A", "US")}, relay("A", "US")).has_value());
}

} // namespace
} // namespace zarn
