// The check the privileged side runs on every tunnel document, on both legs, fed raw text: a
// document built in code as a JSON object cannot hold a key twice, and what matters here is what the
// text says to a reader that is not ours.
#include "host/document_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace zarn::host::test {
namespace {

const std::filesystem::path kProgram = std::filesystem::path("/usr/lib/zarn-vpn");

// The pieces of a document as the application writes it; a case replaces one or adds to it.
struct Pieces {
    std::string log = R"("log":{"level":"warn"})";
    std::string inbounds =
        R"("inbounds":[{"type":"tun","tag":"tun-in","interface_name":"ZarnTun","address":["172.19.88.1/30"],)"
        R"("auto_route":true,"strict_route":true}])";
    std::string outbounds = R"("outbounds":[{"type":"hysteria2","tag":"proxy","server":"203.0.113.5",)"
                            R"("server_port":443,"password":"pw"},{"type":"direct","tag":"direct"}])";
    std::string route = R"("route":{"rules":[{"type":"logical","mode":"or","rules":[{"protocol":"dns"},)"
                        R"({"port":53}],"action":"hijack-dns"},{"rule_set":"geoip-cn","outbound":"direct"}],)"
                        R"("rule_set":[{"type":"local","tag":"geoip-cn","format":"binary",)"
                        R"("path":"/usr/lib/zarn-vpn/geoip-cn.srs"}],"final":"proxy"})";
    std::string experimental =
        R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s3cret"}})";
    std::string extra; // appended last, after a comma

    std::string text() const
    {
        return "{" + log + "," + inbounds + "," + outbounds + "," + route + "," + experimental +
               (extra.empty() ? "" : "," + extra) + "}";
    }
};

// `rules` logical rules, one inside the other, around `innermost`.
std::string nested(int rules, std::string innermost = R"({"protocol":"dns"})")
{
    std::string text = std::move(innermost);
    for (int i = 0; i < rules; ++i)
        text = R"({"type":"logical","mode":"or","rules":[)" + text + "]}";
    return text;
}

TEST(DocumentCheck, RawTextDocumentsAreCheckedAsAnyReaderWouldReadThem)
{
    struct Case {
        std::string what;
        std::string text;
        std::string fault; // empty: accepted
    };
    const auto with = [](auto change) {
        Pieces pieces;
        change(pieces);
        return pieces.text();
    };
    const std::string twiceLog = "the key \"log\" appears twice in one object";
    const std::vector<Case> cases{
        {"as the application writes it", Pieces{}.text(), ""},
        {"the same key in different objects", with([](Pieces &p) { p.log = R"("log":{"level":"warn","timestamp":true})"; }), ""},

        // A repeated key: a reader that merges or keeps the first would run what no check saw.
        {"log output hidden in an earlier copy",
         with([](Pieces &p) { p.log = R"("log":{"output":"/etc/cron.d/x"},"log":{"level":"info"})"; }), twiceLog},
        {"the later copy carries it",
         with([](Pieces &p) { p.log = R"("log":{"level":"info"},"log":{"output":"/etc/cron.d/x"})"; }), twiceLog},
        {"cache file in an earlier experimental",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"cache_file":{"enabled":true,"path":"/etc/shadow"}},)" +
                              p.experimental;
         }),
         "the key \"experimental\" appears twice in one object"},
        {"external ui inside the controller",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"clash_api":{"external_ui":"/","external_controller":)"
                              R"("127.0.0.1:9090","secret":"s3cret","external_ui":null}})";
         }),
         "the key \"external_ui\" appears twice in one object"},
        {"inside a list's object",
         with([](Pieces &p) {
             p.outbounds = R"("outbounds":[{"type":"direct","tag":"direct","tag":"proxy"}])";
         }),
         "the key \"tag\" appears twice in one object"},
        {"spelt with an escape", with([](Pieces &p) { p.log = R"("log":{"level":"warn"},"l\u006fg":{})"; }), twiceLog},

        // Listeners: only the tunnel interface and a controller on loopback with a secret.
        {"controller on every address",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"clash_api":{"external_controller":"0.0.0.0:9090","secret":"s"}})";
         }),
         "experimental.clash_api.external_controller must be 127.0.0.1 with a port"},
        {"controller on the IPv6 loopback",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"clash_api":{"external_controller":"[::1]:9090","secret":"s"}})";
         }),
         "experimental.clash_api.external_controller must be 127.0.0.1 with a port"},
        {"controller port out of range",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:65536","secret":"s"}})";
         }),
         "experimental.clash_api.external_controller must be 127.0.0.1 with a port"},
        {"controller without a secret",
         with([](Pieces &p) {
             p.experimental = R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":""}})";
         }),
         "experimental.clash_api.secret must not be empty"},
        {"no controller at all", with([](Pieces &p) { p.experimental = R"("experimental":{})"; }),
         "experimental.clash_api.external_controller must be 127.0.0.1 with a port"},
        {"a proxy inbound beside the tunnel",
         with([](Pieces &p) {
             p.inbounds.insert(p.inbounds.size() - 1, R"(,{"type":"mixed","tag":"mixed-in"})");
         }),
         "the document must have exactly one inbound, the tunnel's"},
        {"no inbound", with([](Pieces &p) { p.inbounds = R"("inbounds":[])"; }),
         "the document must have exactly one inbound, the tunnel's"},
        {"the tunnel under another name",
         with([](Pieces &p) {
             p.inbounds = R"("inbounds":[{"type":"tun","tag":"tun-in","interface_name":"eth0"}])";
         }),
         "the inbound must be the tunnel interface \"ZarnTun\" tagged \"tun-in\""},
        {"a rule set fetched from elsewhere",
         with([](Pieces &p) {
             p.route = R"("route":{"rule_set":[{"type":"remote","tag":"geoip-cn","format":"binary"}]})";
         }),
         "route.rule_set[0] is not a local rule set"},

        // Depth: the application's rules nest one level; a check must not recurse without end.
        {"deep nesting",
         with([](Pieces &p) { p.route = R"("route":{"rules":[)" + nested(5000) + "]}"; }),
         "the document nests deeper than 8 levels"},
        {"just too deep",
         with([](Pieces &p) { p.route = R"("route":{"rules":[)" + nested(2, R"({"port":[53]})") + "]}"; }),
         "the document nests deeper than 8 levels"},
        {"as deep as the application goes, and one more",
         with([](Pieces &p) { p.route = R"("route":{"rules":[)" + nested(2) + "]}"; }), ""},

        // Earlier checks, still there.
        {"a file named outright", with([](Pieces &p) { p.log = R"("log":{"level":"warn","output":"/x"})"; }),
         "json: unknown field \"output\" (in log)"},
        {"not JSON", "{\"log\":", "the document is not JSON"},
        {"not an object", "[1]", "the document is not a JSON object"},
        {"text after the document", Pieces{}.text() + "{}", "the document is not JSON"},
    };
    for (const Case &c : cases) {
        const CheckedDocument checked = CheckCoreDocument(c.text, kProgram);
        EXPECT_EQ(checked.fault.value_or(""), c.fault) << c.what;
        if (c.fault.empty()) {
            // What goes on is the checked tree written anew, keys in their order.
            EXPECT_EQ(checked.document, nlohmann::ordered_json::parse(c.text).dump()) << c.what;
        } else {
            EXPECT_EQ(checked.document, "") << c.what;
        }
    }
}

TEST(DocumentCheck, WhatGoesOnIsWrittenAnewNotTheBytesThatCame)
{
    // Spacing, escapes and a duplicate-free but oddly written text: the core gets our writing of it.
    const std::string text = " {\n" + Pieces{}.text().substr(1, 20) + Pieces{}.text().substr(21);
    std::string escaped = Pieces{}.text();
    escaped.replace(escaped.find("\"warn\""), 6, R"("w\u0061rn")");
    for (const std::string &input : {text, escaped}) {
        const CheckedDocument checked = CheckCoreDocument(input, kProgram);
        ASSERT_FALSE(checked.fault) << *checked.fault;
        EXPECT_NE(checked.document, input);
        EXPECT_EQ(checked.document, Pieces{}.text());
    }
}

TEST(DocumentCheck, TheRoutingMarkIsOursToGiveAndTheGuardLearnsWhatItNeeds)
{
    // A window that marks the core's traffic itself could pass it off as ours, or hide it.
    Pieces marked;
    marked.route.insert(marked.route.size() - 1, R"(,"default_mark":31329)");
    EXPECT_EQ(CheckCoreDocument(marked.text(), kProgram).fault.value_or(""),
              "route.default_mark is the privileged side's to set");

    const CheckedDocument checked = CheckCoreDocument(Pieces{}.text(), kProgram, 0x7a61);
    ASSERT_FALSE(checked.fault) << *checked.fault;
    EXPECT_EQ(nlohmann::ordered_json::parse(checked.document)["route"]["default_mark"], 0x7a61);
    EXPECT_TRUE(checked.killSwitch);
    EXPECT_EQ(checked.endpoints, (std::vector<platform::GuardEndpoint>{{"203.0.113.5", true, 443, 443}}));

    // A relay given by name: the core asks its resolver outside the tunnel first, so that is let
    // through too; a resolver reached through the relay is not.
    Pieces named;
    named.outbounds = R"("outbounds":[{"type":"vless","tag":"proxy","server":"relay.example","server_port":443,)"
                      R"("uuid":"u"},{"type":"direct","tag":"direct"}])";
    named.extra = R"("dns":{"servers":[{"type":"tcp","tag":"remote","server":"1.1.1.1","server_port":53,)"
                  R"("detour":"proxy"},{"type":"tcp","tag":"local","server":"223.5.5.5","server_port":53}]})";
    const CheckedDocument byName = CheckCoreDocument(named.text(), kProgram);
    ASSERT_FALSE(byName.fault) << *byName.fault;
    EXPECT_EQ(byName.endpoints, (std::vector<platform::GuardEndpoint>{{"223.5.5.5", false, 53, 53}}));

    Pieces loose;
    loose.inbounds = R"("inbounds":[{"type":"tun","tag":"tun-in","interface_name":"ZarnTun","strict_route":false}])";
    EXPECT_FALSE(CheckCoreDocument(loose.text(), kProgram).killSwitch);
}

} // namespace
} // namespace zarn::host::test
