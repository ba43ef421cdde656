/*
 * Judges a tunnel document and gives back either a reason for refusal or a newly written document
 * with the facts the leak guard needs. The text is parsed strictly, then passes the schema,
 * file-name and listener checks in turn, and the first fault ends the run. The order matters:
 * pathFault, for one, recurses no deeper than the parser has already allowed. The routing mark
 * goes into a copy of the tree, and the output text, kill switch and endpoints are all taken from
 * that copy.
 */
#include "host/document_check.h"

#include "coredoc/core_names.h"
#include "coredoc/document_schema.h"
#include "coredoc/ip_literal.h"
#include "coredoc/strict_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace zarn::host {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> kRuleSetFiles{"geoip-cn.srs", "geosite-cn.srs"};

// Keys that name a file or a folder in the core's documents. Only a rule set's "path" may be given,
// and only as one of the two rule-set files; the rest would let the window choose what gets read
// or written with our rights.
bool namesAFile(std::string_view key)
{
    return key == "path" || key == "output" || key == "cache_file" || key == "external_ui" ||
           key == "directory" || key.ends_with("_path") || key.ends_with("_dir");
}

// The result is more than message text: pathFault recognises the rule sets by comparing it with
// "route.rule_set", which grows from an empty start through "route".
std::string joined(const std::string &where, std::string_view key)
{
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// A null member counts as absent, as does anything asked of a value that is not an object. The
// pointer leads into object and is valid only as long as that is.
const Json *memberOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && !found->is_null() ? &*found : nullptr;
}

// Missing, null and non-string values all come back as an empty string, and object itself may be
// null, so lookups can be chained without a check at each step.
std::string textOf(const Json *object, const char *key)
{
    const Json *value = object != nullptr ? memberOf(*object, key) : nullptr;
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Walks the tree depth first and returns the first fault. inRuleSet is true only for direct
// elements of the route.rule_set array and is dropped for anything nested inside them, so a deeper
// "path" is refused.
std::optional<std::string> pathFault(const Json &value, const std::string &where, bool inRuleSet,
                                     const std::filesystem::path &installDirectory)
{
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto fault = pathFault(value[i], where + "[" + std::to_string(i) + "]",
                                       where == "route.rule_set", installDirectory))
                return fault;
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    if (inRuleSet && textOf(&value, "type") != "local")
        return where + " is not a local rule set";
    for (const auto &[key, member] : value.items()) {
        const std::string here = joined(where, key);
        if (namesAFile(key) && !member.is_null()) {
            if (!(inRuleSet && key == "path" && member.is_string()))
                return here + " names a file, which is not allowed";
            // Compared part by part as written, with nothing resolved: a path that reaches the
            // same file through ".." does not match and is refused.
            const std::filesystem::path named(member.get<std::string>());
            bool allowed = false;
            for (const std::string_view file : kRuleSetFiles)
                allowed = allowed || named == installDirectory / file;
            if (!allowed)
                return here + " is not one of the rule-set files of the program folder";
            continue;
        }
        if (auto fault = pathFault(member, here, false, installDirectory))
            return fault;
    }
    return std::nullopt;
}

// "127.0.0.1:PORT" with a port the core can listen on, written as the application writes it.
bool isLoopbackController(const std::string &address)
{
    const std::string host = std::string(coredoc::kControllerHost) + ":";
    if (!address.starts_with(host))
        return false;
    // The whole rest must be a plain decimal number: "9090" passes, while an empty port, "09090",
    // "9090x" and "65536" are refused.
    const std::string_view port = std::string_view(address).substr(host.size());
    int number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    return !port.empty() && port[0] != '0' && ec == std::errc() && end == port.data() + port.size() &&
           number >= 1 && number <= 65535;
}

// The core listens where a document says: a controller elsewhere than loopback, or without a
// secret, or one more inbound of any kind, would be a service with our rights for every user of
// the machine (and beyond it).
std::optional<std::string> listenerFault(const Json &document)
{
    const Json *inbounds = memberOf(document, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array() || inbounds->size() != 1)
        return "the document must have exactly one inbound, the tunnel's";
    const Json &tun = inbounds->front();
    if (textOf(&tun, "type") != "tun" || textOf(&tun, "tag") != coredoc::kTunnelInboundTag ||
        textOf(&tun, "interface_name") != coredoc::kTunnelInterface)
        return std::string("the inbound must be the tunnel interface \"") + coredoc::kTunnelInterface +
               "\" tagged \"" + coredoc::kTunnelInboundTag + "\"";

    // When either level is missing, clashApi is null and the address reads as empty, which fails
    // the controller check below.
    const Json *experimental = memberOf(document, "experimental");
    const Json *clashApi = experimental != nullptr ? memberOf(*experimental, "clash_api") : nullptr;
    if (!isLoopbackController(textOf(clashApi, "external_controller")))
        return std::string("experimental.clash_api.external_controller must be ") + coredoc::kControllerHost +
               " with a port";
    if (textOf(clashApi, "secret").empty())
        return "experimental.clash_api.secret must not be empty";
    return std::nullopt;
}

bool isAddressLiteral(const std::string &host)
{
    return coredoc::parseIPv4(host).has_value() || coredoc::parseIPv6(host).has_value();
}

// "40000:40040" as the core reads a port range.
std::optional<std::pair<std::uint16_t, std::uint16_t>> portRange(const std::string &text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // Each side must be digits to its end, from 1 to 65535. "40000:40040" gives 40000 and 40040;
    // "40000:", "0:80" and "40040:40000" give nothing, while equal ends make a range of one port.
    auto number = [](std::string_view part) -> std::optional<std::uint16_t> {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value == 0 || value > 65535)
            return std::nullopt;
        return static_cast<std::uint16_t>(value);
    };
    const auto first = number(std::string_view(text).substr(0, colon));
    const auto last = number(std::string_view(text).substr(colon + 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    return std::pair{*first, *last};
}

// Gives nothing for a missing, negative, fractional or out-of-range value; the caller decides
// whether that skips the endpoint or means a default. The range is tested at 64 bits because
// narrowing first would turn 65979 into 443.
std::optional<std::uint16_t> portOf(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    if (value == nullptr || !value->is_number_unsigned() || value->get<std::uint64_t>() == 0 ||
        value->get<std::uint64_t>() > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value->get<std::uint64_t>());
}

// Keeps the order of first appearance and drops repeats, such as two relays on the same server,
// transport and port.
void addEndpoint(std::vector<platform::GuardEndpoint> &endpoints, platform::GuardEndpoint endpoint)
{
    if (std::find(endpoints.begin(), endpoints.end(), endpoint) == endpoints.end())
        endpoints.push_back(std::move(endpoint));
}

// What the guard lets the core reach while it starts (see CheckedDocument::endpoints).
std::vector<platform::GuardEndpoint> coreEndpoints(const Json &document)
{
    std::vector<platform::GuardEndpoint> endpoints;
    bool namedRelay = false;
    const Json *outbounds = memberOf(document, "outbounds");
    for (const Json &outbound : outbounds != nullptr && outbounds->is_array() ? *outbounds : Json::array()) {
        const std::string host = textOf(&outbound, "server");
        if (host.empty() || memberOf(outbound, "detour") != nullptr)
            continue; // reached through another relay, or no relay at all
        if (!isAddressLiteral(host)) {
            // A name gives the guard no address to open; it is remembered so that the resolvers
            // are added below.
            namedRelay = true;
            continue;
        }
        // vless is entered as TCP and every other type as UDP. A relay may have both a single port
        // and hop ranges: 443 with "40000:40040" yields one entry from 443 to 443 and one from
        // 40000 to 40040.
        const bool udp = textOf(&outbound, "type") != "vless";
        if (const auto port = portOf(outbound, "server_port"))
            addEndpoint(endpoints, {host, udp, *port, *port});
        const Json *hops = memberOf(outbound, "server_ports");
        for (const Json &hop : hops != nullptr && hops->is_array() ? *hops : Json::array())
            if (const auto range = hop.is_string() ? portRange(hop.get<std::string>()) : std::nullopt)
                addEndpoint(endpoints, {host, udp, range->first, range->second});
    }
    // When no directly dialled relay is given by name, nothing has to be looked up for them, so no
    // resolver is opened.
    if (!namedRelay)
        return endpoints;
    const Json *dns = memberOf(document, "dns");
    const Json *servers = dns != nullptr ? memberOf(*dns, "servers") : nullptr;
    for (const Json &server : servers != nullptr && servers->is_array() ? *servers : Json::array()) {
        const std::string host = textOf(&server, "server");
        if (!isAddressLiteral(host) || memberOf(server, "detour") != nullptr)
            continue;
        // An absent or unusable server_port falls back to 53, the standard DNS port.
        const std::uint16_t port = portOf(server, "server_port").value_or(53);
        addEndpoint(endpoints, {host, textOf(&server, "type") != "tcp", port, port});
    }
    return endpoints;
}

CheckedDocument refused(std::string why)
{
    CheckedDocument checked;
    checked.fault = std::move(why);
    return checked;
}

// Anything but a boolean true, a missing field included, means off. CheckCoreDocument calls this
// after listenerFault has made sure that there is exactly one inbound.
bool strictRoute(const Json &document)
{
    const Json *inbounds = memberOf(document, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array() || inbounds->empty())
        return false;
    const Json *strict = memberOf(inbounds->front(), "strict_route");
    return strict != nullptr && strict->is_boolean() && strict->get<bool>();
}

} // namespace

CheckedDocument CheckCoreDocument(std::string_view document, const std::filesystem::path &installDirectory,
                                  std::optional<std::uint32_t> routingMark)
{
    const coredoc::StrictJson parsed = coredoc::parseStrictJson(document, kMaxDocumentDepth);
    if (parsed.fault)
        return refused(*parsed.fault);
    if (!parsed.value.is_object())
        return refused("the document is not a JSON object");
    if (auto fault = coredoc::findSchemaFault(parsed.value))
        return refused(*fault);
    if (auto fault = pathFault(parsed.value, {}, false, installDirectory))
        return refused(*fault);
    if (auto fault = listenerFault(parsed.value))
        return refused(*fault);
    Json tree = parsed.value;
    if (const Json *route = memberOf(tree, "route"); route != nullptr && memberOf(*route, "default_mark") != nullptr)
        return refused("route.default_mark is the privileged side's to set");
    // Indexing creates route when the document has none, so the mark is written in either case.
    // This has to come before dump, or the core would run without the mark.
    if (routingMark)
        tree["route"]["default_mark"] = *routingMark;
    CheckedDocument checked;
    checked.document = tree.dump();
    checked.killSwitch = strictRoute(tree);
    checked.endpoints = coreEndpoints(tree);
    return checked;
}

} // namespace zarn::host
