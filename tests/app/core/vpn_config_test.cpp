/*
 * Feeds hand-built JSON envelopes to VpnConfig::fromEnvelope and checks the servers that come out,
 * then checks the values derived from them: TCP twins and ServerNode rows. A small builder
 * supplies one valid server, and a test overrides just the keys it is about. Good envelopes are
 * compared field by field, while malformed ones run through one parameterised test that expects an
 * EnvelopeError carrying the path of the offending key. The last test leaves envelopes aside and
 * covers ServerNode with its region and tag helpers.
 */
#include "app/core/vpn_config.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Builds a server entry that parses as it stands, then copies the keys of extra over it. A key
// present in both is replaced whole, not merged, so passing an "endpoint" drops the default host
// and port together.
Json server(const std::string &id, Json extra = Json::object())
{
    Json s = {{"id", id}, {"endpoint", {{"host", "198.51.100.1"}, {"port", 443}}}};
    for (auto &[k, v] : extra.items())
        s[k] = v;
    return s;
}

TEST(VpnConfig, WrappedAndFlatEnvelopesGiveTheSameCatalogue)
{
    const Json servers = Json::array({server("jp-tokyo"), server("hk-hongkong")});
    // The wrapped form also carries issuedAt and a signature, which the flat form lacks. The two
    // still have to compare equal, so neither value may take part in the comparison.
    const VpnConfig wrapped = VpnConfig::fromEnvelope({{"config", {{"servers", servers}, {"issuedAt", 1}}}, {"signature", "s"}});
    const VpnConfig flat = VpnConfig::fromEnvelope({{"servers", servers}});
    EXPECT_EQ(wrapped, flat);
    ASSERT_EQ(flat.servers.size(), 2u);
    EXPECT_EQ(flat.servers[1].id, "hk-hongkong");
}

TEST(VpnConfig, CopiesShareTheirRelaysAndCompareByContent)
{
    const Json envelope = {{"servers", Json::array({server("jp-tokyo"), server("hk-hongkong")})}};
    const VpnConfig parsed = VpnConfig::fromEnvelope(envelope);
    const VpnConfig copy = parsed;
    // Comparing addresses rather than values proves that the copy refers to the same relay
    // objects. A deep copy would pass an equality check and fail here.
    EXPECT_EQ(&copy.servers[0], &parsed.servers[0]);
    EXPECT_EQ(VpnConfig::fromEnvelope(envelope), parsed); // parsed twice: equal, not shared
    EXPECT_NE(VpnConfig::fromEnvelope({{"servers", Json::array({server("jp-tokyo")})}}), parsed);
    EXPECT_TRUE(VpnConfig{}.servers.empty());
}

TEST(VpnConfig, DefaultsForAbsentAndNullValues)
{
    // The first server mixes a null city, a premium flag given as a string and several absent
    // keys; the second has well-formed values plus a number inside its protocol list.
    const VpnConfig c = VpnConfig::fromEnvelope({{"servers", Json::array({server("sg-singapore", {{"city", nullptr}, {"premium", "true"}}),
                                                                            server("x", {{"premium", true}, {"protocols", {"reality", 7}}})})}});
    const RelayServer &s = c.servers[0];
    // A null city counts as absent, and the city then falls back to the server's id, here
    // "sg-singapore".
    EXPECT_EQ(s.city, "sg-singapore");
    EXPECT_EQ(s.cc, "");
    EXPECT_EQ(s.speed, "standard");
    EXPECT_EQ(s.role, "egress");
    EXPECT_FALSE(s.premium) << "only the JSON literal true sets the flag";
    EXPECT_EQ(s.protocols, std::vector<std::string>{"hysteria2"});
    EXPECT_EQ(s.endpoint.protocol, "hysteria2");
    EXPECT_FALSE(s.endpoint.password.has_value());
    EXPECT_FALSE(s.endpoint.insecure);
    EXPECT_FALSE(s.tcpFallback.has_value());
    EXPECT_TRUE(c.servers[1].premium);
    // List elements that are not strings are turned into text instead of being rejected: 7 becomes
    // "7". The list itself must still be an array, as the protocols_not_list case below requires.
    EXPECT_EQ(c.servers[1].protocols, (std::vector<std::string>{"reality", "7"}));
}

TEST(VpnConfig, RealPortIsTruncated)
{
    // A fractional port is cut, not rounded: 443.9 gives 443, where rounding would give 444.
    const VpnConfig c = VpnConfig::fromEnvelope({{"servers", Json::array({{{"id", "a"}, {"endpoint", {{"host", "h"}, {"port", 443.9}}}}})}});
    EXPECT_EQ(c.servers[0].endpoint.port, 443);
}

TEST(VpnConfig, FallbackEntriesFoldIntoTheirBaseServer)
{
    const Json reality = {{"host", "198.51.100.9"}, {"port", 8443}, {"protocol", "reality"}, {"uuid", "u"}};
    const Json own = {{"host", "own"}, {"port", 1}, {"uuid", "mine"}};
    // Eight entries go in and two servers come out, because an entry with a baseId is never listed
    // as a server, even when that baseId is unusable.
    const VpnConfig c = VpnConfig::fromEnvelope({{"servers", Json::array({
        {{"baseId", "jp-tokyo"}, {"endpoint", {{"host", "old"}, {"port", 1}}}},
        server("jp-tokyo"),
        server("sg-singapore", {{"tcpFallback", own}}),
        {{"baseId", "jp-tokyo"}, {"endpoint", reality}},      // a later entry replaces an earlier one
        {{"baseId", "sg-singapore"}, {"endpoint", reality}},  // the server's own fallback wins
        {{"baseId", "nowhere"}, {"endpoint", reality}},       // names no server: ignored
        {{"baseId", 5}, {"endpoint", reality}},               // skipped by both passes
        {{"baseId", "jp-tokyo"}, {"endpoint", "not an object"}},
    })}});
    ASSERT_EQ(c.servers.size(), 2u);
    ASSERT_TRUE(c.servers[0].tcpFallback.has_value());
    // Of the three entries for jp-tokyo the second must win: it replaces host "old", and the last
    // one, whose endpoint is not an object, must not wipe it out.
    EXPECT_EQ(c.servers[0].tcpFallback->host, "198.51.100.9");
    EXPECT_EQ(c.servers[1].tcpFallback->host, "own");
}

TEST(VpnConfig, TcpTwinNeedsAUserId)
{
    RelayEndpoint fallback;
    fallback.host = "h";
    fallback.port = 1;
    RelayServer base = RelayServer::fromJson(server("sg-singapore", {{"city", "Singapore"}, {"cc", "SG"}, {"premium", true}}));
    // A twin requires a fallback with a non-empty uuid. The steps go from no fallback, to one
    // without a uuid, to an empty uuid, and none of them yields a twin.
    EXPECT_FALSE(base.tcpTwin());
    EXPECT_FALSE(base.withTcpFallback(fallback).tcpTwin()) << "no uuid";
    fallback.uuid = "";
    EXPECT_FALSE(base.withTcpFallback(fallback).tcpTwin()) << "empty uuid";
    fallback.uuid = "u";
    const auto twin = base.withTcpFallback(fallback).tcpTwin();
    // An assertion rather than an expectation, since the lines below dereference the optional.
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->id, "sg-singapore-tcp");
    EXPECT_EQ(twin->city, "Singapore");
    EXPECT_TRUE(twin->premium);
    // The twin takes its descriptive fields from the base but not its protocols: the base defaults
    // to hysteria2, the twin lists reality alone. It has no fallback itself, so it cannot produce
    // a further twin.
    EXPECT_EQ(twin->protocols, std::vector<std::string>{"reality"});
    EXPECT_EQ(twin->endpoint, fallback);
    EXPECT_FALSE(twin->tcpFallback);
}

struct Malformed {
    // Becomes part of the test's name, so it must be unique among the cases and hold just letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    Json envelope;
    const char *key;
    // GoogleTest finds this through argument-dependent lookup and prints the short name for a
    // failing case instead of dumping the structure.
    friend void PrintTo(const Malformed &c, std::ostream *os) { *os << c.name; }
};

class VpnConfigMalformed : public testing::TestWithParam<Malformed> {};

// The exception is caught by hand because its key has to be inspected. FAIL covers the case where
// parsing succeeds, which would otherwise pass silently.
TEST_P(VpnConfigMalformed, ThrowsNamingTheKey)
{
    try {
        VpnConfig::fromEnvelope(GetParam().envelope);
        FAIL() << "accepted a malformed envelope";
    } catch (const EnvelopeError &e) {
        EXPECT_EQ(e.key(), GetParam().key);
    }
}

// A valid endpoint for the cases that test another key, so that the error cannot come from the
// endpoint.
const Json kHost = {{"host", "h"}, {"port", 1}};

// Expected paths follow the envelope's own form: "config." is prefixed when the servers sit under
// config and left out in the flat form. Brace depth matters here: {{"a", 1}} is an object, and one
// more pair of braces makes it an array holding that object.
INSTANTIATE_TEST_SUITE_P(Cases, VpnConfigMalformed, testing::Values(
    Malformed{"not_an_object", Json::array(), "envelope"},
    Malformed{"config_not_object", {{"config", "x"}}, "config"},
    Malformed{"servers_not_list", {{"servers", {{"a", 1}}}}, "servers"},
    Malformed{"element_not_object", {{"config", {{"servers", {1}}}}}, "config.servers[0]"},
    Malformed{"id_missing", {{"servers", {{{"endpoint", kHost}}}}}, "servers[0].id"},
    Malformed{"id_not_string", {{"servers", {{{"id", 3}, {"endpoint", kHost}}}}}, "servers[0].id"},
    Malformed{"endpoint_not_object", {{"servers", {{{"id", "a"}, {"endpoint", "h:1"}}}}}, "servers[0].endpoint"},
    Malformed{"host_not_string", {{"servers", {{{"id", "a"}, {"endpoint", {{"host", 1}, {"port", 1}}}}}}}, "servers[0].endpoint.host"},
    Malformed{"port_string", {{"servers", {{{"id", "a"}, {"endpoint", {{"host", "h"}, {"port", "443"}}}}}}}, "servers[0].endpoint.port"},
    Malformed{"port_huge", {{"servers", {{{"id", "a"}, {"endpoint", {{"host", "h"}, {"port", 1e300}}}}}}}, "servers[0].endpoint.port"},
    Malformed{"optional_string_wrong_type", {{"servers", {{{"id", "a"}, {"city", 1}, {"endpoint", kHost}}}}}, "servers[0].city"},
    Malformed{"endpoint_optional_wrong_type", {{"servers", {{{"id", "a"}, {"endpoint", {{"host", "h"}, {"port", 1}, {"sni", false}}}}}}}, "servers[0].endpoint.sni"},
    Malformed{"fallback_entry_broken", {{"servers", {{{"baseId", "a"}, {"endpoint", {{"host", "h"}}}}}}}, "servers[0].endpoint.port"},
    Malformed{"protocols_not_list", {{"servers", {{{"id", "a"}, {"protocols", "x"}, {"endpoint", kHost}}}}}, "servers[0].protocols"},
    Malformed{"issued_at_not_number", {{"config", {{"issuedAt", "today"}}}}, "config.issuedAt"},
    Malformed{"signature_not_string", {{"servers", Json::array()}, {"signature", 1}}, "signature"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerNode, PlaceholderAndDerivations)
{
    const ServerNode p = ServerNode::placeholder();
    EXPECT_EQ(p.id, "");
    EXPECT_EQ(p.name, "\u2014");
    EXPECT_EQ(p.pingMs, -1);
    EXPECT_TRUE(p.tags.empty());

    // Country codes match in either letter case, and a code without a listed region, or an empty
    // one, falls back to "Global".
    EXPECT_EQ(regionForCc("jp"), "Asia");
    EXPECT_EQ(regionForCc("CY"), "Europe");
    EXPECT_EQ(regionForCc("mx"), "Americas");
    EXPECT_EQ(regionForCc("AU"), "Global");
    EXPECT_EQ(regionForCc(""), "Global");

    EXPECT_EQ(tagsFor("fast", true), (std::set<ServerTag>{ServerTag::premium, ServerTag::gaming}));
    EXPECT_TRUE(tagsFor("Fast", false).empty()) << "speed is compared case-sensitively";

    const RelayServer s = RelayServer::fromJson(server("kr-seoul", {{"city", "Seoul"}, {"cc", "kr"}, {"speed", "fast"}}));
    // The first number ends up as pingMs and the last as failed. The country code keeps its lower
    // case in the node although the region lookup accepts it as "Asia".
    const ServerNode n = ServerNode::fromServer(s, 88, 4, 1);
    EXPECT_EQ(n.name, "Seoul");
    EXPECT_EQ(n.cc, "kr");
    EXPECT_EQ(n.region, "Asia");
    EXPECT_EQ(n.tags, std::set<ServerTag>{ServerTag::gaming});
    EXPECT_EQ(n.pingMs, 88);
    EXPECT_EQ(n.failed, 1);
}

} // namespace
} // namespace zarn
