/*
 * Checks the JSON that SingBoxConfig writes for the tunnel core, often by comparing dumped text,
 * so that key order counts as well as values. Small builders fill in a TunnelDocumentRequest, a
 * test changes the fields it cares about, and build turns the request into a document whose
 * sections are then examined. Two tests go a step further: they seal the controller with a secret
 * and hand the result to host::CheckCoreDocument, which must accept it. Other tests cover the
 * split routing lists, whose sizes are also fixed in the document tests.
 */
#include "app/core/tunnel/sing_box_config.h"
#include "app/core/tunnel/split_routing_lists.h"

#include "host/document_check.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

namespace zarn {
namespace {

// Names come out in the document's own order, which Json keeps as written, so comparing two lists
// checks the order too. The expected lists are not alphabetical.
std::vector<std::string> keys(const Json &object)
{
    std::vector<std::string> out;
    for (const auto &[k, v] : object.items())
        out.push_back(k);
    return out;
}

// The protocol is left at its default. The id doubles as the city, and the host is stored
// untouched, so tests can pass names, padded addresses or nonsense.
RelayServer hysteria(const std::string &id, const std::string &host)
{
    RelayServer s;
    s.id = id;
    s.city = id;
    s.endpoint.host = host;
    s.endpoint.port = 443;
    return s;
}

// Starts from hysteria and switches the protocol. Servers made here share one address, so an entry
// and an exit differ only by id. No flow is set, which the test of the default flow relies on.
RelayServer reality(const std::string &id)
{
    RelayServer s = hysteria(id, "198.51.100.7");
    s.endpoint.protocol = "reality";
    s.endpoint.uuid = "uuid-1";
    s.endpoint.publicKey = "pk";
    s.endpoint.shortId = "0a";
    s.endpoint.sni = "www.example.com";
    return s;
}

// Everything but the server keeps its default, so a test sets only what it examines.
TunnelDocumentRequest request(RelayServer server)
{
    TunnelDocumentRequest r;
    r.server = std::move(server);
    return r;
}

// A rules folder with its "bin" subfolder, unique to this process (tests run as processes at once).
class TempDir {
public:
    // The member folder is constructed before this body runs, so path() can already be used here.
    TempDir() { std::filesystem::create_directories(path() / "bin"); }
    const std::filesystem::path &path() const { return m_folder.path(); }
    // The parent folder must exist beforehand, as ofstream does not create one. The builder
    // accepts a file that holds just an x, so the tests need no real rule sets.
    void touch(const std::filesystem::path &relative) const { std::ofstream(path() / relative) << "x"; }

private:
    zarn::host::test::TempFolder m_folder{"zarn-rules"};
};

TEST(TunnelDocument, KeysInOrderAndFixedValues)
{
    TunnelDocumentRequest r = request(hysteria("jp-tokyo", "203.0.113.5"));
    r.strictRoute = true;
    r.options.stack = "mixed";
    const Json d = SingBoxConfig::build(r);

    EXPECT_EQ(keys(d), (std::vector<std::string>{"log", "dns", "inbounds", "outbounds", "route", "experimental"}));
    EXPECT_EQ(d["log"], Json::parse(R"({"level":"warn","timestamp":false})"));
    EXPECT_EQ(keys(d["dns"]), (std::vector<std::string>{"servers", "rules", "final", "strategy"}));
    EXPECT_EQ(d["dns"]["servers"].dump(),
              R"([{"type":"tcp","tag":"remote","server":"1.1.1.1","server_port":53,"detour":"proxy"},)"
              R"({"type":"tcp","tag":"local","server":"223.5.5.5","server_port":53}])");
    // strict_route and stack repeat the request, and the excluded address is the server's host
    // with /32 added.
    EXPECT_EQ(d["inbounds"][0].dump(),
              R"({"type":"tun","tag":"tun-in","interface_name":"ZarnTun","address":["172.19.88.1/30","fdfe:dcba:9876::1/126"],)"
              R"("route_exclude_address":["203.0.113.5/32"],"mtu":1280,"auto_route":true,"strict_route":true,)"
              R"("stack":"mixed","endpoint_independent_nat":true,"udp_timeout":"5m"})");
    EXPECT_EQ(keys(d["route"]), (std::vector<std::string>{"rules", "final", "auto_detect_interface", "default_domain_resolver"}));
    // There is no secret at this stage; sealController adds it to the finished document.
    EXPECT_EQ(d["experimental"].dump(), R"({"clash_api":{"external_controller":"127.0.0.1:9090"}})");
}

// IPv6 must reach the core to be refused: the interface carries both families in every shape of
// the document, while DNS still asks for IPv4 answers only and the IPv6 rule stays in place.
TEST(TunnelDocument, BothAddressFamiliesInEveryShape)
{
    TempDir dir;
    dir.touch("bin/geoip-cn.srs");
    dir.touch("bin/geosite-cn.srs");
    const Json addresses = Json::parse(R"(["172.19.88.1/30","fdfe:dcba:9876::1/126"])");
    const std::vector<std::string> inboundKeys = {"type", "tag", "interface_name", "address", "route_exclude_address",
                                                  "mtu", "auto_route", "strict_route", "stack",
                                                  "endpoint_independent_nat", "udp_timeout"};
    // Three modes, two list settings and two kill-switch settings give 12 documents, which must
    // all have the same inbound keys.
    for (ConnectMode mode : {ConnectMode::smart, ConnectMode::fixed, ConnectMode::ghost}) {
        for (bool chinaDirect : {false, true}) {
            for (bool killSwitch : {false, true}) {
                SCOPED_TRACE(std::string(toString(mode)) + (chinaDirect ? " china-direct" : "") +
                             (killSwitch ? " kill-switch" : ""));
                TunnelDocumentRequest r = request(hysteria("exit", "203.0.113.5"));
                // Set in every mode, yet it becomes an outbound only in ghost mode. That gives 3
                // outbounds (entry, proxy, direct) instead of 2.
                r.ghostEntry = reality("entry");
                r.mode = mode;
                r.chinaDirect = chinaDirect;
                r.strictRoute = killSwitch;
                r.executableDirectory = dir.path() / "bin";
                const Json d = SingBoxConfig::build(r);
                ASSERT_EQ(d["inbounds"].size(), 1u);
                const Json &tun = d["inbounds"][0];
                EXPECT_EQ(tun["address"], addresses);
                EXPECT_EQ(keys(tun), inboundKeys);
                EXPECT_EQ(tun["strict_route"], killSwitch);
                EXPECT_EQ(d["dns"]["strategy"], "ipv4_only");
                // Index 4 is the last of the five fixed rules. The split lists are appended from
                // index 5, so this position holds with china-direct on or off.
                EXPECT_EQ(d["route"]["rules"][4].dump(), R"({"ip_version":6,"action":"reject"})");
                EXPECT_EQ(d["outbounds"].size(), mode == ConnectMode::ghost ? 3u : 2u);
                // Both rule files exist in this folder, so the flag alone decides whether rule
                // sets appear.
                EXPECT_EQ(d["route"].contains("rule_set"), chinaDirect);
            }
        }
    }
}

// The side that runs the core with administrator's or root's rights lets through exactly what the
// application writes: every shape of the document, once the engine has sealed its controller.
TEST(TunnelDocument, EveryShapePassesThePrivilegedCheck)
{
    TempDir dir;
    dir.touch("bin/geoip-cn.srs");
    dir.touch("bin/geosite-cn.srs");
    RelayServer obfuscated = hysteria("exit", "203.0.113.5");
    obfuscated.endpoint.hopPorts = "20000:30000";
    obfuscated.endpoint.obfs = "salamander";
    obfuscated.endpoint.obfsPassword = "op";
    for (const RelayServer &exit : {hysteria("exit", "203.0.113.5"), obfuscated, reality("exit")}) {
        for (ConnectMode mode : {ConnectMode::smart, ConnectMode::fixed, ConnectMode::ghost}) {
            for (const std::string stack : {"gvisor", "mixed", "system"}) {
                // One flag moves china-direct, the kill switch and manual bandwidth together, so
                // the plainest and the fullest document are tried, not each mixture.
                for (bool other : {false, true}) {
                    SCOPED_TRACE(exit.endpoint.protocol + " " + std::string(toString(mode)) + " " + stack +
                                 (other ? " china-direct kill-switch 30/100 Mbps" : ""));
                    TunnelDocumentRequest r = request(exit);
                    r.ghostEntry = reality("entry");
                    r.mode = mode;
                    r.chinaDirect = other;
                    r.strictRoute = other;
                    r.options.stack = stack;
                    // The two rates below are set in both cases but count only when the automatic
                    // profile is off.
                    r.options.autoBandwidth = !other;
                    r.options.upMbps = 30;
                    r.options.downMbps = 100;
                    r.executableDirectory = dir.path() / "bin";
                    Json d = SingBoxConfig::build(r);
                    SingBoxConfig::sealController(d, "0123456789abcdef0123456789abcdef");
                    const auto checked = host::CheckCoreDocument(d.dump(), dir.path() / "bin");
                    // An absent fault becomes an empty string, so a refusal prints its reason. The
                    // text must also come back from the check unchanged, byte for byte.
                    EXPECT_EQ(checked.fault.value_or(""), "");
                    EXPECT_EQ(checked.document, d.dump());
                }
            }
        }
    }
}

TEST(TunnelDocument, WithoutChinaDirectOnlyTheFiveFixedRules)
{
    // Both files are present on purpose: they must not bring in rule sets while chinaDirect keeps
    // its default.
    TempDir dir;
    dir.touch("bin/geoip-cn.srs");
    dir.touch("bin/geosite-cn.srs");
    TunnelDocumentRequest r = request(hysteria("a", "h.example"));
    r.executableDirectory = dir.path() / "bin";
    const Json d = SingBoxConfig::build(r);
    // Rules are tried from the top. Sniffing goes first because the protocol matches below need
    // its result. DNS is caught before the private-address rule, otherwise a query to a resolver
    // on the local network would go out directly. Port 53 also catches DNS that sniffing does not
    // recognise.
    EXPECT_EQ(d["route"]["rules"].dump(),
              R"([{"action":"sniff","timeout":"50ms"},{"protocol":"bittorrent","action":"reject"},)"
              R"({"type":"logical","mode":"or","rules":[{"protocol":"dns"},{"port":53}],"action":"hijack-dns"},)"
              R"({"ip_is_private":true,"outbound":"direct"},{"ip_version":6,"action":"reject"}])");
    EXPECT_TRUE(d["dns"]["rules"].empty());
    EXPECT_FALSE(d["route"].contains("rule_set"));
}

TEST(TunnelDocument, ChinaDirectAddsListsAndRuleSetsOnlyWhenBothFilesExist)
{
    TempDir dir;
    TunnelDocumentRequest r = request(hysteria("a", "h.example"));
    r.chinaDirect = true;
    r.executableDirectory = dir.path() / "bin";

    dir.touch("bin/geoip-cn.srs");  // one file alone does not count
    Json d = SingBoxConfig::build(r);
    // Five fixed rules plus four lists: proxied suffixes, direct suffixes, keywords and process
    // names. DNS gets the first three and no process names.
    EXPECT_EQ(d["route"]["rules"].size(), 9u);
    EXPECT_EQ(d["dns"]["rules"].size(), 3u);
    EXPECT_FALSE(d["route"].contains("rule_set"));
    EXPECT_EQ(d["route"]["rules"][5]["outbound"], "proxy");
    // These four sizes are checked again in SizesAndNoDuplicates, so a change to a list has to be
    // made in both tests.
    EXPECT_EQ(d["route"]["rules"][5]["domain_suffix"].size(), 15u);
    EXPECT_EQ(d["route"]["rules"][6]["domain_suffix"].size(), 109u);
    EXPECT_EQ(d["route"]["rules"][7]["domain_keyword"].size(), 22u);
    EXPECT_EQ(d["route"]["rules"][8]["process_name"].size(), 35u);
    EXPECT_EQ(d["dns"]["rules"][0]["server"], "remote");

    // geosite found in ../Resources, geoip beside the program: the first existing place wins.
    std::filesystem::create_directories(dir.path() / "Resources");
    // The bin folder still holds its own geoip-cn.srs, yet both expected paths below lead to
    // Resources, so that lone copy is not mixed with the pair.
    dir.touch("Resources/geosite-cn.srs");
    dir.touch("Resources/geoip-cn.srs");
    d = SingBoxConfig::build(r);
    ASSERT_TRUE(d["route"].contains("rule_set"));
    const std::string base = (dir.path() / "bin").string();
    // The path is the program folder with /../Resources appended as it stands, not normalised.
    EXPECT_EQ(d["route"]["rule_set"].dump(),
              R"([{"type":"local","tag":"geosite-cn","format":"binary","path":")" + base + R"(/../Resources/geosite-cn.srs"},)"
              R"({"type":"local","tag":"geoip-cn","format":"binary","path":")" + base + R"(/../Resources/geoip-cn.srs"}])");
    // 9 + 2 = 11. The rule sets come after the lists, so a proxied suffix at index 5 is matched
    // before geosite-cn can send it direct.
    EXPECT_EQ(d["route"]["rules"].size(), 11u);
    EXPECT_EQ(d["route"]["rules"][9].dump(), R"({"rule_set":["geosite-cn"],"outbound":"direct"})");
    EXPECT_EQ(d["route"]["rules"][10].dump(), R"({"rule_set":["geoip-cn"],"outbound":"direct"})");
    EXPECT_EQ(d["dns"]["rules"][3].dump(), R"({"rule_set":["geosite-cn"],"server":"local"})");
}

TEST(TunnelDocument, RelayAddressesAreExcludedFromTheTunnel)
{
    // The chosen server is listed first, then the fleet, then the entry. Hosts are trimmed and
    // repeats dropped, so a and d in the fleet add nothing, while b, e and f are not IPv4
    // addresses. Three prefixes remain.
    TunnelDocumentRequest r = request(hysteria("a", " 203.0.113.5\t"));
    r.fleet = {hysteria("a", " 203.0.113.5\t"), hysteria("b", "relay.example"), hysteria("c", "198.51.100.4"),
               hysteria("d", "203.0.113.5"), hysteria("e", "1.2.3"), hysteria("f", "1.2.3.4.5")};
    r.ghostEntry = hysteria("g", "192.0.2.1");  // an entry is excluded even outside ghost mode
    const Json d = SingBoxConfig::build(r);
    EXPECT_EQ(d["inbounds"][0]["route_exclude_address"],
              Json::parse(R"(["203.0.113.5/32","198.51.100.4/32","192.0.2.1/32"])"));

    const Json names = SingBoxConfig::build(request(hysteria("a", "relay.example")));
    EXPECT_FALSE(names["inbounds"][0].contains("route_exclude_address")) << "absent rather than empty";
}

// A host counts as an address only when the core reads it as one: four decimal octets from 0 to 255
// without leading zeros. Anything else is a host name, which is neither excluded nor allowed to
// spoil the document (the core refuses a whole document over one prefix it cannot read).
TEST(TunnelDocument, OnlyWhatTheCoreReadsAsAnIPv4AddressIsExcluded)
{
    struct Case {
        std::string host;
        // No value means that the key itself must be missing from the inbound, not that its list
        // is empty.
        std::optional<std::string> excluded;
    };
    const std::vector<Case> cases = {
        {"203.0.113.5", "203.0.113.5/32"},
        {" 198.51.100.4\t", "198.51.100.4/32"},
        {"0.0.0.0", "0.0.0.0/32"},
        {"255.255.255.255", "255.255.255.255/32"},
        {"10.0.0.10", "10.0.0.10/32"},
        {"999.1.1.1", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.256", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"1.2.3.04", std::nullopt},
        {"00.0.0.0", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3.4", std::nullopt},
        {"1.2.3.4a", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.+4", std::nullopt},
        {"1.2.3.4/32", std::nullopt},
        {"1.2. 3.4", std::nullopt},
        {"2001:db8::1", std::nullopt}, // the tunnel keeps only IPv4 relay addresses out
        {"::ffff:192.0.2.1", std::nullopt},
        {"relay.example", std::nullopt},
        {"", std::nullopt},
    };
    std::vector<RelayServer> fleet;
    // Each host is tried alone as the chosen server, then stored under an id of its own for the
    // combined document below.
    for (const Case &c : cases) {
        SCOPED_TRACE("host \"" + c.host + "\"");
        const Json d = SingBoxConfig::build(request(hysteria("a", c.host)));
        const Json &tun = d["inbounds"][0];
        if (c.excluded)
            EXPECT_EQ(tun["route_exclude_address"], Json::array({*c.excluded}));
        else
            EXPECT_FALSE(tun.contains("route_exclude_address")) << tun.dump();
        fleet.push_back(hysteria("r" + std::to_string(fleet.size()), c.host));
    }

    // The whole fleet in one document: the addresses in order, and nothing the privileged side (which
    // reads prefixes as the core does) would refuse.
    TunnelDocumentRequest r = request(hysteria("exit", "192.0.2.9"));
    // Five of the 25 hosts are addresses; with the chosen server's own in front, the list has six.
    r.fleet = fleet;
    Json d = SingBoxConfig::build(r);
    EXPECT_EQ(d["inbounds"][0]["route_exclude_address"],
              Json::parse(R"(["192.0.2.9/32","203.0.113.5/32","198.51.100.4/32","0.0.0.0/32",)"
                          R"("255.255.255.255/32","10.0.0.10/32"])"));
    SingBoxConfig::sealController(d, "0123456789abcdef0123456789abcdef");
    // The bin folder can stay empty, since this document has no rule sets and so names no files.
    TempDir dir;
    const auto checked = host::CheckCoreDocument(d.dump(), dir.path() / "bin");
    EXPECT_EQ(checked.fault.value_or(""), "");
}

TEST(TunnelDocument, OutboundsByMode)
{
    TunnelDocumentRequest r = request(hysteria("uk-london", "203.0.113.5"));
    r.fleet = {hysteria("uk-london", "203.0.113.5"), hysteria("b", "203.0.113.6"), hysteria("c", "203.0.113.7")};
    r.ghostEntry = reality("sg-singapore");
    // The fleet has three servers, but just the chosen one becomes an outbound; smart and fixed
    // give the same pair.
    for (ConnectMode mode : {ConnectMode::smart, ConnectMode::fixed}) {
        r.mode = mode;
        const Json d = SingBoxConfig::build(r);
        ASSERT_EQ(d["outbounds"].size(), 2u);
        EXPECT_EQ(d["outbounds"][0]["tag"], "proxy");
        EXPECT_EQ(d["outbounds"][1].dump(), R"({"type":"direct","tag":"direct"})");
    }

    r.mode = ConnectMode::ghost;
    Json d = SingBoxConfig::build(r);
    ASSERT_EQ(d["outbounds"].size(), 3u);
    // The entry takes index 0 and moves the exit to index 1. The exit keeps the tag proxy, so
    // route rules that name it hold in every mode, and its detour makes the connection run through
    // the entry.
    EXPECT_EQ(d["outbounds"][0]["tag"], "entry");
    EXPECT_EQ(d["outbounds"][1]["tag"], "proxy");
    EXPECT_EQ(d["outbounds"][1]["detour"], "entry");

    r.ghostEntry = hysteria("uk-london", "203.0.113.5");  // entry equals exit: no chain
    d = SingBoxConfig::build(r);
    ASSERT_EQ(d["outbounds"].size(), 2u);
    EXPECT_FALSE(d["outbounds"][0].contains("detour"));
}

TEST(Outbound, HysteriaKeysAndOptionalParts)
{
    RelayServer s = hysteria("a", "h");
    s.endpoint.hopPorts = "20000:30000";
    s.endpoint.obfs = "salamander";
    s.endpoint.obfsPassword = "op";
    s.endpoint.insecure = true;
    TunnelDocumentRequest r = request(s);
    r.options.autoBandwidth = false;
    r.options.upMbps = 30;
    r.options.downMbps = 100;
    // Copied out of the temporary document, which is gone after this statement.
    Json o = SingBoxConfig::build(r)["outbounds"][0];
    // The port range adds server_ports and hop_interval, and manual bandwidth adds up_mbps and
    // down_mbps. The shorter list further down shows the same document without them.
    EXPECT_EQ(keys(o), (std::vector<std::string>{"type", "tag", "server", "server_port", "server_ports", "hop_interval",
                                                 "password", "up_mbps", "down_mbps", "initial_packet_size",
                                                 "disable_path_mtu_discovery", "disable_chrome_parrot", "obfs", "tls"}));
    EXPECT_EQ(o["password"], nullptr) << "a missing password is written as null";
    EXPECT_EQ(o["obfs"].dump(), R"({"type":"salamander","password":"op"})");
    EXPECT_EQ(o["tls"].dump(), R"({"enabled":true,"insecure":true,"server_name":null,"alpn":["h3"]})");

    // Single hop port, no obfuscation, automatic bandwidth: those keys are omitted.
    s.endpoint.hopPorts = "443";
    // obfsPassword is still set here: the obfs block depends on obfs alone.
    s.endpoint.obfs.reset();
    s.endpoint.password = "pw";
    // A fresh request is needed, because the earlier one holds its own copy of the server and
    // still has manual bandwidth.
    r = request(s);
    r.options.upMbps = 30;  // ignored while the profile is automatic
    o = SingBoxConfig::build(r)["outbounds"][0];
    EXPECT_EQ(keys(o), (std::vector<std::string>{"type", "tag", "server", "server_port", "password", "initial_packet_size",
                                                 "disable_path_mtu_discovery", "disable_chrome_parrot", "tls"}));
    EXPECT_EQ(o["password"], "pw");
}

TEST(Outbound, RealityKeysAndDefaultFlow)
{
    TunnelDocumentRequest r = request(reality("a"));
    r.mode = ConnectMode::ghost;
    // Entry and exit share an address but not an id, so they count as two relays and the chain is
    // kept. This is why the exit is read from index 1.
    r.ghostEntry = reality("entry-relay");
    const Json o = SingBoxConfig::build(r)["outbounds"][1];
    // The server has no flow of its own, so the value here is the builder's default. Comparing the
    // dump also fixes the place of detour, before tls.
    EXPECT_EQ(o.dump(), R"({"type":"vless","tag":"proxy","server":"198.51.100.7","server_port":443,"uuid":"uuid-1",)"
                        R"("flow":"xtls-rprx-vision","detour":"entry","tls":{"enabled":true,"server_name":"www.example.com",)"
                        R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"pk","short_id":"0a"}}})");
}

TEST(ProbeDocument, OneOutboundPerServer)
{
    TunnelOptions options;
    // With no servers the direct outbound is the final route. Port and secret are arguments, so a
    // probe document carries its secret from the start and needs no sealing.
    const Json empty = SingBoxConfig::delayProbeFleet(options, 40123, "0123456789abcdef", {});
    EXPECT_EQ(empty.dump(), R"({"log":{"level":"error","timestamp":false},"inbounds":[],)"
                            R"("outbounds":[{"type":"direct","tag":"direct"}],"route":{"final":"direct","auto_detect_interface":true},)"
                            R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:40123","secret":"0123456789abcdef"}}})");

    // Tags count up from p0 in the order of the servers, so a tag leads back to a position in the
    // list, not to an id. The direct outbound makes the third, and the final route becomes p0.
    const Json d = SingBoxConfig::delayProbeFleet(options, 1, "s", {hysteria("a", "h"), reality("b")});
    ASSERT_EQ(d["outbounds"].size(), 3u);
    EXPECT_EQ(d["outbounds"][0]["tag"], "p0");
    EXPECT_EQ(d["outbounds"][1]["tag"], "p1");
    EXPECT_EQ(d["outbounds"][1]["type"], "vless");
    EXPECT_EQ(d["route"]["final"], "p0");
}

TEST(SealController, SetsAddressAndSecretKeepingOtherKeys)
{
    // The address x is replaced where it stands and the secret is added at the end; cache_file and
    // default_mode must come through untouched.
    Json d = Json::parse(R"({"experimental":{"cache_file":{"enabled":true},"clash_api":{"external_controller":"x","default_mode":"rule"}}})");
    SingBoxConfig::sealController(d, "feedbeef");
    EXPECT_EQ(d.dump(), R"({"experimental":{"cache_file":{"enabled":true},"clash_api":{"external_controller":"127.0.0.1:9090",)"
                        R"("default_mode":"rule","secret":"feedbeef"}}})");
    // An empty object gets both missing levels created, so sealing does not depend on an existing
    // clash_api section.
    Json bare = Json::object();
    SingBoxConfig::sealController(bare, "s");
    EXPECT_EQ(bare.dump(), R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s"}}})");
}

// The desktop programs that go direct: the exact names the core matches against.
TEST(SplitRoutingLists, ProcessNames)
{
    // Order and letter case both count: Alipay.exe and AliPay.exe are separate entries. A new
    // program has to be added here, and the size of 35 raised in two other tests.
    const std::vector<std::string_view> expected = {
        "WeChat.exe",      "Weixin.exe",       "WeChatAppEx.exe",  "WeChatPlayer.exe", "WXWork.exe",
        "WXWorkWeb.exe",   "QQ.exe",           "QQProtect.exe",    "QQGuild.exe",      "TIM.exe",
        "TXPlatform.exe",  "Alipay.exe",       "AliPay.exe",       "AliWorkbench.exe", "DingTalk.exe",
        "DingTalkLauncher.exe", "TaobaoApp.exe", "AliApp.exe",     "\u6dd8\u5b9d.exe", "Xianyu.exe",
        "douyin.exe",      "Douyin.exe",       "Toutiao.exe",      "Feishu.exe",       "Lark.exe",
        "cloudmusic.exe",  "JDApplication.exe", "meituan.exe",     "pinduoduo.exe",    "BaiduNetdisk.exe",
        "BaiduYunGuanjia.exe", "SogouExplorer.exe", "360se.exe",   "360ChromeX.exe",   "Quark.exe",
    };
    const auto names = split_routing::directProcessNames();
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
}

// A missing entry in a fixed-size list compiles as an empty string, which would match everything.
TEST(SplitRoutingLists, NoEntryIsEmptyOrPadded)
{
    for (const auto list : {split_routing::proxiedDomainSuffixes(), split_routing::directDomainSuffixes(),
                            split_routing::directDomainKeywords(), split_routing::directProcessNames()}) {
        for (std::string_view entry : list) {
            EXPECT_FALSE(entry.empty());
            // Refuses a space or tab anywhere, not just at the ends, so a program name that
            // contains a space cannot be listed while this check stands.
            EXPECT_EQ(entry.find_first_of(" \t"), std::string_view::npos) << entry;
        }
    }
}

// The lists reach the document whole and in order: DNS first asks the remote server for list G and
// the local one for list C, then list K; routing sends G through the relay and C, K and P direct.
TEST(TunnelDocument, SplitRulesCarryTheListsWhole)
{
    // No program folder is set, so the document carries the lists but no rule sets, and the count
    // of rules stays at 5 + 4 = 9.
    TunnelDocumentRequest r = request(hysteria("a", "h.example"));
    r.chinaDirect = true;
    const Json d = SingBoxConfig::build(r);
    const auto list = [](std::span<const std::string_view> entries) {
        Json json = Json::array();
        for (std::string_view e : entries)
            json.push_back(std::string(e));
        return json;
    };
    const Json proxied = list(split_routing::proxiedDomainSuffixes());
    const Json direct = list(split_routing::directDomainSuffixes());
    const Json keywords = list(split_routing::directDomainKeywords());
    // A braced list of pairs that each start with a string becomes a JSON object, so each row is
    // one rule with its keys in this order. The dumps are compared as text, so swapping two keys
    // would fail.
    const Json dnsRules = Json::array({
        {{"domain_suffix", proxied}, {"server", "remote"}},
        {{"domain_suffix", direct}, {"server", "local"}},
        {{"domain_keyword", keywords}, {"server", "local"}},
    });
    EXPECT_EQ(d["dns"]["rules"].dump(), dnsRules.dump());
    const Json &rules = d["route"]["rules"];
    ASSERT_EQ(rules.size(), 9u);
    // The proxied list stands before the direct ones because the first matching rule decides: a
    // domain that fits both goes through the relay.
    EXPECT_EQ(rules[5].dump(), Json({{"domain_suffix", proxied}, {"outbound", "proxy"}}).dump());
    EXPECT_EQ(rules[6].dump(), Json({{"domain_suffix", direct}, {"outbound", "direct"}}).dump());
    EXPECT_EQ(rules[7].dump(), Json({{"domain_keyword", keywords}, {"outbound", "direct"}}).dump());
    EXPECT_EQ(rules[8].dump(),
              Json({{"process_name", list(split_routing::directProcessNames())}, {"outbound", "direct"}}).dump());
}

// Rule-set paths beside a program whose folder has characters outside any code page.
TEST(TunnelDocument, RuleSetPathsKeepEveryCharacter)
{
    TempDir dir;
    // The u8 literal states its encoding, so the folder name does not depend on the system's code
    // page.
    const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Z\u00fcrich \u6771\u4eac \u2014 \u03a9") / "bin";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "geoip-cn.srs") << "x";
    std::ofstream(folder / "geosite-cn.srs") << "x";
    TunnelDocumentRequest r = request(hysteria("a", "h.example"));
    r.chinaDirect = true;
    r.executableDirectory = folder;
    const Json d = SingBoxConfig::build(r);
    ASSERT_TRUE(d["route"].contains("rule_set"));
    // JSON text is UTF-8, and generic_u8string gives that with forward slashes on each platform.
    // The bytes are then copied into a plain string, since a u8string cannot be compared with one
    // directly.
    const std::u8string expected = (folder / "geosite-cn.srs").generic_u8string();
    EXPECT_EQ(d["route"]["rule_set"][0]["path"].get<std::string>(), std::string(expected.begin(), expected.end()));
}

TEST(SplitRoutingLists, SizesAndNoDuplicates)
{
    // A set drops equal entries, so a set smaller than its list means a repeat. The comparison is
    // case-sensitive, so spellings that differ only in case pass as distinct.
    auto unique = [](std::span<const std::string_view> list) {
        return std::set<std::string_view>(list.begin(), list.end()).size() == list.size();
    };
    EXPECT_EQ(split_routing::proxiedDomainSuffixes().size(), 15u);
    EXPECT_EQ(split_routing::directDomainSuffixes().size(), 109u);
    EXPECT_EQ(split_routing::directDomainKeywords().size(), 22u);
    EXPECT_EQ(split_routing::directProcessNames().size(), 35u);
    EXPECT_TRUE(unique(split_routing::proxiedDomainSuffixes()));
    EXPECT_TRUE(unique(split_routing::directDomainSuffixes()));
    EXPECT_TRUE(unique(split_routing::directDomainKeywords()));
    EXPECT_TRUE(unique(split_routing::directProcessNames()));
}

} // namespace
} // namespace zarn
