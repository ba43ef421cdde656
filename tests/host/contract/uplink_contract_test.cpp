// The one rule both systems use to tell whether the machine has a way out besides the tunnel, over
// the routes their tables show (the tables themselves are read by each system's own code).
#include "platform/uplink.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace zarn::platform {
namespace {

constexpr const char *kTunnel = "ZarnTun";

struct UplinkCase {
    const char *name;
    std::vector<RouteSeen> routes;
    bool wayOut;
    friend void PrintTo(const UplinkCase &c, std::ostream *os) { *os << c.name; }
};

class UplinkContract : public testing::TestWithParam<UplinkCase> {};

TEST_P(UplinkContract, Decides)
{
    const UplinkCase &c = GetParam();
    EXPECT_EQ(hasWayOut(c.routes, kTunnel), c.wayOut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UplinkContract,
    testing::Values(
        UplinkCase{"empty_table", {}, false},
        UplinkCase{"default_on_a_link_that_is_up", {{0, "eth0", true}}, true},
        UplinkCase{"default_on_a_link_that_is_down", {{0, "eth0", false}}, false},
        UplinkCase{"default_on_the_tunnel_only", {{0, kTunnel, true}}, false},
        UplinkCase{"tunnel_and_a_link_that_is_up", {{0, kTunnel, true}, {0, "Wi-Fi", true}}, true},
        // The halves a tunnel puts in front of the default route are no way out, even on a real link.
        UplinkCase{"split_default_only", {{1, kTunnel, true}, {1, "eth0", true}}, false},
        UplinkCase{"split_default_over_a_link_gone_down", {{1, kTunnel, true}, {0, "eth0", false}}, false},
        UplinkCase{"interface_gone", {{0, "", true}}, false},
        UplinkCase{"one_of_several_links_is_enough", {{0, "eth0", false}, {0, "wlan0", true}}, true},
        // Only the tunnel's own name is left out, not names that begin like it.
        UplinkCase{"name_that_begins_like_the_tunnel", {{0, "ZarnTun2", true}}, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zarn::platform
