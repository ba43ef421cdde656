/*
 * Writes out by hand two documents for the core: one sends a tun inbound through a chain of two
 * relays, the other has no inbound and holds one outbound per host to be probed. Both take the
 * controller's port and secret from the caller, who needs them to reach the started process.
 * Outbounds, DNS servers and rule sets refer to each other by tag, so a tag changed in one place
 * must be changed wherever it is used. The tunnel document also leaves two small files on disk,
 * because it names their paths.
 */
#include "sample_documents.h"

#include <fstream>

namespace zarn::corestub::test {
namespace {

using nlohmann::ordered_json;

ordered_json hysteria2(const std::string &tag, const std::string &host, int port)
{
    // A braced list becomes an object only when each element is a pair that starts with a string;
    // otherwise it is an array. So {"h3"} is an array of one string, and the nullptr stays in the
    // document as an explicit null rather than a missing key.
    return {{"type", "hysteria2"},
            {"tag", tag},
            {"server", host},
            {"server_port", port},
            {"password", "relay-password-7f3a"},
            {"initial_packet_size", 1200},
            {"disable_path_mtu_discovery", true},
            {"disable_chrome_parrot", true},
            {"tls", {{"enabled", true}, {"insecure", false}, {"server_name", nullptr}, {"alpn", {"h3"}}}}};
}

std::string writeRuleSet(const std::filesystem::path &dir, const std::string &name)
{
    const auto path = dir / name;
    // Exactly four bytes reach the file, as the terminating zero is not written. The directory
    // must exist already, since the stream does not create it.
    std::ofstream(path, std::ios::binary) << "SRS\x01";
    // Forward slashes on each platform, so the path needs no escaping in the JSON text.
    return path.generic_string();
}

} // namespace

ordered_json tunnelDocument(int controllerPort, const std::string &secret,
                            const std::filesystem::path &ruleSetDir)
{
    const std::string geosite = writeRuleSet(ruleSetDir, "geosite-cn.srs");
    const std::string geoip = writeRuleSet(ruleSetDir, "geoip-cn.srs");

    ordered_json entry = {{"type", "vless"},
                          {"tag", "entry"},
                          {"server", "127.0.0.6"},
                          {"server_port", 443},
                          {"uuid", "5b1c2a34-0000-4000-8000-000000000001"},
                          {"flow", "xtls-rprx-vision"},
                          {"tls",
                           {{"enabled", true},
                            {"server_name", "cdn.example.net"},
                            {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                            {"reality", {{"enabled", true}, {"public_key", "pk"}, {"short_id", nullptr}}}}}};
    // The detour makes this relay's traffic travel through "entry", which is what turns the two
    // outbounds into a chain. A single port and a hop range are both present, and the range does
    // not contain 8443.
    ordered_json proxy = {
        {"type", "hysteria2"},
        {"tag", "proxy"},
        {"server", "127.0.0.7"},
        {"server_port", 8443},
        {"server_ports", {"20000:30000"}},
        {"hop_interval", "30s"},
        {"password", "relay-password-7f3a"},
        {"up_mbps", 50},
        {"down_mbps", 200},
        {"initial_packet_size", 1200},
        {"disable_path_mtu_discovery", true},
        {"disable_chrome_parrot", true},
        {"obfs", {{"type", "salamander"}, {"password", "obfs-secret"}}},
        {"detour", "entry"},
        {"tls", {{"enabled", true}, {"insecure", true}, {"server_name", "r.example.net"}, {"alpn", {"h3"}}}}};

    // The core tries route rules in order, so their sequence carries meaning.
    ordered_json rules = ordered_json::array();
    // Sniffing has to come first: the two rules after it match on the protocol it detects.
    rules.push_back({{"action", "sniff"}, {"timeout", "50ms"}});
    rules.push_back({{"protocol", "bittorrent"}, {"action", "reject"}});
    // Either condition is enough, so a query to port 53 is caught even when sniffing did not
    // recognise it as DNS.
    rules.push_back({{"type", "logical"},
                     {"mode", "or"},
                     {"rules", {{{"protocol", "dns"}}, {{"port", 53}}}},
                     {"action", "hijack-dns"}});
    // Placed ahead of the IPv6 rejection, so a private IPv6 destination still goes direct while a
    // public one is refused.
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    rules.push_back({{"ip_version", 6}, {"action", "reject"}});
    // Must stay above the "cn" suffix rule, which would match googleapis.cn too and send it
    // direct. The DNS rules below keep the same order for the same reason.
    rules.push_back({{"domain_suffix", {"googleapis.cn"}}, {"outbound", "proxy"}});
    rules.push_back({{"domain_suffix", {"cn", "qq.com"}}, {"outbound", "direct"}});
    rules.push_back({{"domain_keyword", {"alipay"}}, {"outbound", "direct"}});
    // The second name is not ASCII, so the document also carries multi-byte UTF-8 text.
    rules.push_back({{"process_name", {"WeChat.exe", "淘宝.exe"}}, {"outbound", "direct"}});
    rules.push_back({{"rule_set", {"geosite-cn"}}, {"outbound", "direct"}});
    rules.push_back({{"rule_set", {"geoip-cn"}}, {"outbound", "direct"}});

    // Both relay addresses are excluded from the tun routes, which keeps the connections to the
    // relays from looping back into the tunnel. The "remote" resolver goes through the proxy,
    // while "local" has no detour and also serves as the default domain resolver.
    return {
        {"log", {{"level", "warn"}, {"timestamp", false}}},
        {"dns",
         {{"servers",
           {{{"type", "tcp"},
             {"tag", "remote"},
             {"server", "1.1.1.1"},
             {"server_port", 53},
             {"detour", "proxy"}},
            {{"type", "tcp"}, {"tag", "local"}, {"server", "223.5.5.5"}, {"server_port", 53}}}},
          {"rules",
           {{{"domain_suffix", {"googleapis.cn"}}, {"server", "remote"}},
            {{"domain_suffix", {"cn"}}, {"server", "local"}},
            {{"domain_keyword", {"alipay"}}, {"server", "local"}},
            {{"rule_set", {"geosite-cn"}}, {"server", "local"}}}},
          {"final", "remote"},
          {"strategy", "ipv4_only"}}},
        {"inbounds",
         {{{"type", "tun"},
           {"tag", "tun-in"},
           {"interface_name", "ZarnTun"},
           {"address", {"172.19.88.1/30", "fdfe:dcba:9876::1/126"}},
           {"route_exclude_address", {"127.0.0.6/32", "127.0.0.7/32"}},
           {"mtu", 1280},
           {"auto_route", true},
           {"strict_route", false},
           {"stack", "gvisor"},
           {"endpoint_independent_nat", true},
           {"udp_timeout", "5m"}}}},
        {"outbounds", {entry, proxy, {{"type", "direct"}, {"tag", "direct"}}}},
        {"route",
         {{"rules", rules},
          {"final", "proxy"},
          {"auto_detect_interface", true},
          {"default_domain_resolver", "local"},
          {"rule_set",
           {{{"type", "local"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"path", geosite}},
            {{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"}, {"path", geoip}}}}}},
        {"experimental",
         {{"clash_api",
           {{"external_controller", "127.0.0.1:" + std::to_string(controllerPort)}, {"secret", secret}}}}},
    };
}

ordered_json probeDocument(int controllerPort, const std::string &secret,
                           const std::vector<std::string> &relayHosts)
{
    ordered_json outbounds = ordered_json::array();
    // Tags count from zero: two hosts give "p0" and "p1".
    for (std::size_t i = 0; i < relayHosts.size(); ++i)
        outbounds.push_back(hysteria2("p" + std::to_string(i), relayHosts[i], 443));
    // Added even when there are no hosts, so the list is never empty and the fallback below has a
    // target.
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    // The final outbound is "p0" when there is at least one host and "direct" otherwise, so it
    // names an existing tag in both cases. The inbounds use array() because empty braces would
    // give null instead of an empty list.
    return {
        {"log", {{"level", "error"}, {"timestamp", false}}},
        {"inbounds", ordered_json::array()},
        {"outbounds", outbounds},
        {"route", {{"final", relayHosts.empty() ? "direct" : "p0"}, {"auto_detect_interface", true}}},
        {"experimental",
         {{"clash_api",
           {{"external_controller", "127.0.0.1:" + std::to_string(controllerPort)}, {"secret", secret}}}}},
    };
}

} // namespace zarn::corestub::test
