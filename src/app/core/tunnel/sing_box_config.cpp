/*
 * Turns a connect request into the JSON document the proxy core runs on, and a server list into a
 * smaller document for delay checks. Both go through one helper that writes a relay as an
 * outbound, so a relay is described the same way when probed and when used. The parts refer to
 * each other by tag: route rules and DNS servers name "proxy", "direct", "remote" and "local", and
 * a tag changed in one place must change in the others. The functions keep no state; the only
 * thing read outside their arguments is whether the rule-set files exist. The controller secret
 * goes into a finished tunnel document through a separate sealing step.
 */
#include "app/core/tunnel/sing_box_config.h"

#include "app/core/tunnel/split_routing_lists.h"
#include "coredoc/ip_literal.h"

#include <algorithm>
#include <system_error>

namespace zarn {

namespace {

// A missing value is written as an explicit null, so the key stays in the document.
Json stringOrNull(const std::optional<std::string> &value)
{
    // Both branches are wrapped in Json because a string and nullptr have no common type for the
    // conditional.
    return value ? Json(*value) : Json(nullptr);
}

Json listOf(std::span<const std::string_view> entries)
{
    Json list = Json::array();
    for (std::string_view e : entries)
        list.push_back(std::string(e));
    return list;
}

// Only the protocol "reality" selects the first form; any other value, an empty one included, is
// written as hysteria2. A detour names the tag of another outbound in the same document, through
// which this one dials.
Json outbound(const RelayServer &server, const TunnelOptions &options, const std::string &tag,
              const std::optional<std::string> &detour = std::nullopt)
{
    const RelayEndpoint &ep = server.endpoint;
    Json out = Json::object();
    if (ep.protocol == "reality") {
        out["type"] = "vless";
        out["tag"] = tag;
        out["server"] = ep.host;
        out["server_port"] = ep.port;
        out["uuid"] = stringOrNull(ep.uuid);
        out["flow"] = ep.flow.value_or("xtls-rprx-vision");
        if (detour)
            out["detour"] = *detour;
        out["tls"] = {
            {"enabled", true},
            {"server_name", stringOrNull(ep.sni)},
            {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
            {"reality", {{"enabled", true}, {"public_key", stringOrNull(ep.publicKey)}, {"short_id", stringOrNull(ep.shortId)}}},
        };
        return out;
    }

    out["type"] = "hysteria2";
    out["tag"] = tag;
    out["server"] = ep.host;
    out["server_port"] = ep.port;
    // Only a range counts: "20000:30000" is written as server_ports, while "443" has no colon and
    // leaves server_port alone in charge.
    if (ep.hopPorts && ep.hopPorts->find(':') != std::string::npos) {
        out["server_ports"] = Json::array({*ep.hopPorts});
        out["hop_interval"] = "30s";
    }
    out["password"] = stringOrNull(ep.password);
    // Each limit is written only if set, so one direction can be capped without the other;
    // automatic bandwidth drops both, even when figures are present.
    if (!options.autoBandwidth) {
        if (options.upMbps)
            out["up_mbps"] = *options.upMbps;
        if (options.downMbps)
            out["down_mbps"] = *options.downMbps;
    }
    out["initial_packet_size"] = 1200;
    out["disable_path_mtu_discovery"] = true;
    out["disable_chrome_parrot"] = true;
    if (ep.obfs)
        out["obfs"] = {{"type", *ep.obfs}, {"password", stringOrNull(ep.obfsPassword)}};
    if (detour)
        out["detour"] = *detour;
    out["tls"] = {
        {"enabled", true},
        {"insecure", ep.insecure},
        {"server_name", stringOrNull(ep.sni)},
        {"alpn", Json::array({"h3"})},
    };
    return out;
}

Json direct()
{
    return {{"type", "direct"}, {"tag", "direct"}};
}

// Whichever relay carries the traffic out is tagged "proxy", so the rules, the DNS detour and the
// engine's delay check need not know the mode. With two hops, "proxy" dials through "entry". An
// entry with the same id as the server falls back to a single hop, since a relay chained to itself
// adds nothing.
Json outbounds(const TunnelDocumentRequest &r)
{
    Json list = Json::array();
    if (r.mode == ConnectMode::ghost && r.ghostEntry && r.ghostEntry->id != r.server.id) {
        list.push_back(outbound(*r.ghostEntry, r.options, "entry"));
        list.push_back(outbound(r.server, r.options, "proxy", "entry"));
    } else {
        list.push_back(outbound(r.server, r.options, "proxy"));
    }
    list.push_back(direct());
    return list;
}

// Returns a view into the caller's text, so it must not outlive that text. For " ab\n" first is 1
// and last is 2, giving two characters from position 1; blank text gives an empty view.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// IPv4 relay addresses must bypass the tunnel, or the relay traffic would loop into it. Only what
// the core itself reads as an IPv4 address counts: "999.1.1.1" or "01.2.3.4" is a host name to it,
// and the same text as a route prefix would make it refuse the whole document.
std::vector<std::string> excludedAddresses(const TunnelDocumentRequest &r, const std::vector<RelayServer> &fleet)
{
    std::vector<std::string> addresses;
    auto add = [&](const RelayServer &s) {
        const std::string host(trimmed(s.endpoint.host));
        if (coredoc::parseIPv4(host) && std::find(addresses.begin(), addresses.end(), host) == addresses.end())
            addresses.push_back(host);
    };
    // The chosen relay is normally in the fleet too, and the search in add keeps its address from
    // being listed twice.
    add(r.server);
    for (const RelayServer &s : fleet)
        add(s);
    if (r.ghostEntry)
        add(*r.ghostEntry);
    return addresses;
}

struct RuleSets {
    std::string geoip;
    std::string geosite;
};

// UTF-8 text of a path with forward slashes, as the core reads paths in its document. Paths are
// built and converted as wide strings: on Windows a narrow one would go through the ANSI code page
// and lose (or throw on) every character outside it.
std::string documentPath(const std::filesystem::path &path)
{
    const std::u8string utf8 = path.generic_u8string();
    std::string text(utf8.begin(), utf8.end());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Tries the sibling Resources directory first, the layout of a macOS bundle, then the program's
// own directory; the first hit wins.
std::optional<std::string> findRuleSet(const std::filesystem::path &executableDirectory, const std::string &name)
{
    // An empty directory would turn both candidates into paths relative to the working directory.
    if (executableDirectory.empty())
        return std::nullopt;
    const std::filesystem::path file(std::u8string(name.begin(), name.end()));
    for (const std::filesystem::path &candidate :
         {executableDirectory / u8".." / u8"Resources" / file, executableDirectory / file}) {
        // With the error code, a directory that cannot be read counts as a missing file instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec))
            return documentPath(candidate);
    }
    return std::nullopt;
}

// Rule sets count only as a pair: one file alone would route half of the split rules.
std::optional<RuleSets> findRuleSets(const std::filesystem::path &executableDirectory)
{
    auto geoip = findRuleSet(executableDirectory, "geoip-cn.srs");
    auto geosite = findRuleSet(executableDirectory, "geosite-cn.srs");
    if (!geoip || !geosite)
        return std::nullopt;
    return RuleSets{std::move(*geoip), std::move(*geosite)};
}

// The core takes rules from the top and the first match decides, so the order here is part of the
// behaviour.
Json routeRules(bool splitCn, const std::optional<RuleSets> &ruleSets)
{
    Json rules = Json::array();
    // Sniffing must come first: the protocol matches for bittorrent and dns below depend on what
    // it finds.
    rules.push_back({{"action", "sniff"}, {"timeout", "50ms"}});
    rules.push_back({{"protocol", "bittorrent"}, {"action", "reject"}});
    // Stands before the private-address rule, so a query to a home router's port 53 is answered by
    // the core's DNS and does not leave directly.
    rules.push_back({{"type", "logical"},
                     {"mode", "or"},
                     {"rules", Json::array({{{"protocol", "dns"}}, {{"port", 53}}})},
                     {"action", "hijack-dns"}});
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    // Private IPv6 has already gone direct by now; this refuses the rest.
    rules.push_back({{"ip_version", 6}, {"action", "reject"}});
    if (splitCn) {
        // Proxied suffixes precede the direct lists, so a name matching both goes through the
        // relay.
        rules.push_back({{"domain_suffix", listOf(split_routing::proxiedDomainSuffixes())}, {"outbound", "proxy"}});
        rules.push_back({{"domain_suffix", listOf(split_routing::directDomainSuffixes())}, {"outbound", "direct"}});
        rules.push_back({{"domain_keyword", listOf(split_routing::directDomainKeywords())}, {"outbound", "direct"}});
        rules.push_back({{"process_name", listOf(split_routing::directProcessNames())}, {"outbound", "direct"}});
        if (ruleSets) {
            rules.push_back({{"rule_set", Json::array({"geosite-cn"})}, {"outbound", "direct"}});
            rules.push_back({{"rule_set", Json::array({"geoip-cn"})}, {"outbound", "direct"}});
        }
    }
    return rules;
}

// Mirrors the split order of the route rules, so a name is resolved on the side its traffic will
// take. The geoip set has no place here, as it matches addresses and a query has only a name.
Json dns(bool splitCn, const std::optional<RuleSets> &ruleSets)
{
    Json rules = Json::array();
    if (splitCn) {
        rules.push_back({{"domain_suffix", listOf(split_routing::proxiedDomainSuffixes())}, {"server", "remote"}});
        rules.push_back({{"domain_suffix", listOf(split_routing::directDomainSuffixes())}, {"server", "local"}});
        rules.push_back({{"domain_keyword", listOf(split_routing::directDomainKeywords())}, {"server", "local"}});
        if (ruleSets)
            rules.push_back({{"rule_set", Json::array({"geosite-cn"})}, {"server", "local"}});
    }
    Json servers = Json::array();
    // Queries to "remote" travel through the relay; "local" has no detour and works before the
    // relay is up.
    servers.push_back({{"type", "tcp"}, {"tag", "remote"}, {"server", "1.1.1.1"}, {"server_port", 53}, {"detour", "proxy"}});
    servers.push_back({{"type", "tcp"}, {"tag", "local"}, {"server", "223.5.5.5"}, {"server_port", 53}});
    return {{"servers", servers}, {"rules", rules}, {"final", "remote"}, {"strategy", "ipv4_only"}};
}

Json tunInbound(const std::vector<std::string> &excluded, bool strictRoute, const std::string &stack)
{
    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = kTunnelInboundTag;
    tun["interface_name"] = kTunnelInterface;
    tun["address"] = Json::array({kTunnelAddress4, kTunnelAddress6});
    // The key is left out when no relay has a literal IPv4 address. A /32 prefix exempts that one
    // host and nothing around it.
    if (!excluded.empty()) {
        Json routes = Json::array();
        for (const std::string &a : excluded)
            routes.push_back(a + "/32");
        tun["route_exclude_address"] = routes;
    }
    tun["mtu"] = 1280;
    tun["auto_route"] = true;
    tun["strict_route"] = strictRoute;
    tun["stack"] = stack;
    tun["endpoint_independent_nat"] = true;
    tun["udp_timeout"] = "5m";
    return tun;
}

} // namespace

Json SingBoxConfig::build(const TunnelDocumentRequest &request)
{
    const bool splitCn = request.chinaDirect;
    const std::vector<RelayServer> fleet =
        request.fleet.empty() ? std::vector<RelayServer>{request.server} : request.fleet;
    // Looked up once and shared by the DNS rules, the route rules and the definitions below, so no
    // rule can name a set that is not defined.
    const std::optional<RuleSets> ruleSets =
        splitCn ? findRuleSets(request.executableDirectory) : std::nullopt;

    Json route = Json::object();
    route["rules"] = routeRules(splitCn, ruleSets);
    route["final"] = "proxy";
    route["auto_detect_interface"] = true;
    // Relay host names must resolve without the relay: "remote" goes through "proxy", which would
    // need the very address being asked for.
    route["default_domain_resolver"] = "local";
    if (ruleSets) {
        route["rule_set"] = Json::array({
            {{"type", "local"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"path", ruleSets->geosite}},
            {{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"}, {"path", ruleSets->geoip}},
        });
    }

    Json document = Json::object();
    document["log"] = {{"level", "warn"}, {"timestamp", false}};
    document["dns"] = dns(splitCn, ruleSets);
    document["inbounds"] = Json::array({tunInbound(excludedAddresses(request, fleet), request.strictRoute,
                                                   request.options.stack)});
    document["outbounds"] = outbounds(request);
    document["route"] = route;
    document["experimental"] = {{"clash_api", {{"external_controller", kTunnelController}}}};
    return document;
}

// Tags follow list positions, so the third server is "p2" and results map back by index even if
// two servers share an id.
Json SingBoxConfig::delayProbeFleet(const TunnelOptions &options, int port, const std::string &secret,
                                    const std::vector<RelayServer> &servers)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < servers.size(); ++i)
        list.push_back(outbound(servers[i], options, "p" + std::to_string(i)));
    list.push_back(direct());

    Json document = Json::object();
    document["log"] = {{"level", "error"}, {"timestamp", false}};
    document["inbounds"] = Json::array();
    document["outbounds"] = list;
    // The final outbound must exist: with no servers there is no "p0", and "direct" takes its
    // place.
    document["route"] = {{"final", servers.empty() ? "direct" : "p0"}, {"auto_detect_interface", true}};
    document["experimental"] = {
        {"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(port)}, {"secret", secret}}}};
    return document;
}

void SingBoxConfig::sealController(Json &document, const std::string &secret, const std::string &controller)
{
    // Indexing creates a missing key as null, which the object check then replaces, as it does any
    // other non-object value. The outer object has to be settled before the inner reference is
    // taken, because replacing it later would leave that reference dangling.
    Json &experimental = document["experimental"];
    if (!experimental.is_object())
        experimental = Json::object();
    Json &clash = experimental["clash_api"];
    if (!clash.is_object())
        clash = Json::object();
    clash["external_controller"] = controller;
    clash["secret"] = secret;
}

} // namespace zarn
