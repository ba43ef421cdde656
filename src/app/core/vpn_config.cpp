/*
 * Reads the relay catalogue from JSON into plain values and derives from them what the server list
 * displays. The envelope reader walks the list twice, first collecting fallback endpoints by base
 * id, then building the servers and attaching those endpoints. The small readers at the top share
 * one rule set: absent and null are alike, a wrong type throws, and the path handed down through
 * the calls names the culprit. Any throw abandons the whole read, so a caller gets a complete
 * catalogue or none.
 */
#include "app/core/vpn_config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace zarn {

// The base class is initialised before m_key, so the message has copied the key by the time it is
// moved from.
EnvelopeError::EnvelopeError(std::string key, const std::string &expected)
    : std::runtime_error("catalogue value \"" + key + "\" must be " + expected), m_key(std::move(key))
{
}

namespace {

// Joins a path and a key: "servers[2].endpoint" and "port" give "servers[2].endpoint.port". An
// empty path adds no leading dot, which the flat envelope relies on.
std::string child(const std::string &path, std::string_view key)
{
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Absent and null read the same throughout the catalogue.
const Json *member(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::string requiredString(const Json &object, std::string_view key, const std::string &path)
{
    // Only presence and type are checked, so an empty string is accepted.
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        throw EnvelopeError(child(path, key), "a string");
    return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json &object, std::string_view key, const std::string &path)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw EnvelopeError(child(path, key), "a string");
    return value->get<std::string>();
}

// The fallback replaces an absent or null value only. An empty string is kept as given, and a
// value of another type still throws.
std::string stringOr(const Json &object, std::string_view key, const std::string &path, std::string fallback)
{
    return optionalString(object, key, path).value_or(std::move(fallback));
}

// Flags are set only by the JSON literal true; "true", 1 and the like leave them off.
bool exactlyTrue(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

int requiredPort(const Json &object, const std::string &path)
{
    const Json *value = member(object, "port");
    if (!value || !value->is_number())
        throw EnvelopeError(child(path, "port"), "a number");
    // A real number is truncated. One beyond the integer range is as broken as a missing port.
    constexpr auto low = std::numeric_limits<int>::min();
    constexpr auto high = std::numeric_limits<int>::max();
    // Unsigned values must be tested first, because is_number_integer() is true for them as well
    // and a huge one would wrap when read as signed.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(high))
            return static_cast<int>(u);
    } else if (value->is_number_integer()) {
        const auto i = value->get<std::int64_t>();
        if (i >= low && i <= high)
            return static_cast<int>(i);
    } else {
        // Truncation comes before the range test, so 443.9 gives 443. A NaN fails both comparisons
        // and ends in the throw below.
        const double real = std::trunc(value->get<double>());
        if (real >= low && real <= high)
            return static_cast<int>(real);
    }
    throw EnvelopeError(child(path, "port"), "a number within the integer range");
}

// A list element that is not a string becomes its JSON text, so the number 5 reads as "5" instead
// of failing the catalogue.
std::string textOf(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

RelayEndpoint RelayEndpoint::fromJson(const Json &json, const std::string &path)
{
    if (!json.is_object())
        throw EnvelopeError(path, "an object");
    RelayEndpoint e;
    e.host = requiredString(json, "host", path);
    e.port = requiredPort(json, path);
    e.protocol = stringOr(json, "protocol", path, "hysteria2");
    e.password = optionalString(json, "password", path);
    e.obfs = optionalString(json, "obfs", path);
    e.obfsPassword = optionalString(json, "obfsPassword", path);
    e.insecure = exactlyTrue(json, "insecure");
    e.hopPorts = optionalString(json, "hopPorts", path);
    e.uuid = optionalString(json, "uuid", path);
    e.publicKey = optionalString(json, "publicKey", path);
    e.shortId = optionalString(json, "shortId", path);
    e.flow = optionalString(json, "flow", path);
    e.sni = optionalString(json, "sni", path);
    return e;
}

RelayServer RelayServer::fromJson(const Json &json, const std::string &path)
{
    if (!json.is_object())
        throw EnvelopeError(path, "an object");
    RelayServer s;
    s.id = requiredString(json, "id", path);
    // Needs the id read above: a server without a city is shown under its id.
    s.city = stringOr(json, "city", path, s.id);
    s.cc = stringOr(json, "cc", path, "");
    s.speed = stringOr(json, "speed", path, "standard");
    s.role = stringOr(json, "role", path, "egress");
    s.premium = exactlyTrue(json, "premium");
    if (const Json *protocols = member(json, "protocols")) {
        if (!protocols->is_array())
            throw EnvelopeError(child(path, "protocols"), "a list");
        // The member starts out holding the default protocol, which a given list must replace
        // rather than extend. An empty list therefore leaves no protocols.
        s.protocols.clear();
        for (const Json &p : *protocols)
            s.protocols.push_back(textOf(p));
    }
    const Json *endpoint = member(json, "endpoint");
    if (!endpoint || !endpoint->is_object())
        throw EnvelopeError(child(path, "endpoint"), "an object");
    s.endpoint = RelayEndpoint::fromJson(*endpoint, child(path, "endpoint"));
    // Unlike the endpoint, a fallback that is not an object is ignored. One that is an object is
    // read in full, and a bad field in it throws.
    if (const Json *fallback = member(json, "tcpFallback"); fallback && fallback->is_object())
        s.tcpFallback = RelayEndpoint::fromJson(*fallback, child(path, "tcpFallback"));
    return s;
}

RelayServer RelayServer::withTcpFallback(RelayEndpoint fallback) const
{
    RelayServer copy = *this;
    copy.tcpFallback = std::move(fallback);
    return copy;
}

std::string RelayServer::locationId(std::string_view relayId)
{
    // Strips one suffix at most: "hk1-tcp" gives "hk1", and "hk1" comes back unchanged.
    if (relayId.ends_with(kTcpTwinSuffix))
        relayId.remove_suffix(kTcpTwinSuffix.size());
    return std::string(relayId);
}

std::optional<RelayServer> RelayServer::tcpTwin() const
{
    if (!tcpFallback || !tcpFallback->uuid || tcpFallback->uuid->empty())
        return std::nullopt;
    // The twin's own tcpFallback stays unset, so asking a twin for its twin gives nothing.
    RelayServer twin;
    twin.id = id + std::string(kTcpTwinSuffix);
    twin.city = city;
    twin.cc = cc;
    twin.speed = speed;
    twin.role = role;
    twin.premium = premium;
    twin.protocols = {"reality"};
    twin.endpoint = *tcpFallback;
    return twin;
}

VpnConfig VpnConfig::fromEnvelope(const Json &envelope)
{
    if (!envelope.is_object())
        throw EnvelopeError("envelope", "an object");

    // Points into the caller's envelope, either at the wrapped object or at the envelope itself,
    // so nothing is copied.
    const Json *body = &envelope;
    if (const Json *config = member(envelope, "config")) {
        if (!config->is_object())
            throw EnvelopeError("config", "an object");
        body = config;
    }
    // Error paths follow the form received: "config.servers[0]" when wrapped, "servers[0]" when
    // flat.
    const std::string base = body == &envelope ? "" : "config";

    // Both values are checked for type only and are not kept. The signature is looked up beside
    // "config", not inside it.
    if (const Json *issuedAt = member(*body, "issuedAt"); issuedAt && !issuedAt->is_number())
        throw EnvelopeError(child(base, "issuedAt"), "a number");
    if (const Json *signature = member(envelope, "signature"); signature && !signature->is_string())
        throw EnvelopeError("signature", "a string");

    // A missing or null list is an empty catalogue, not an error; a list of the wrong type throws.
    const Json *servers = member(*body, "servers");
    if (!servers)
        return {};
    const std::string serversPath = child(base, "servers");
    if (!servers->is_array())
        throw EnvelopeError(serversPath, "a list");

    auto elementPath = [&](std::size_t i) { return serversPath + "[" + std::to_string(i) + "]"; };

    // Fallback entries first: they may follow or precede the server they belong to.
    std::map<std::string, RelayEndpoint> fallbacks;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const Json &element = (*servers)[i];
        if (!element.is_object())
            throw EnvelopeError(elementPath(i), "an object");
        // Looked up without member(), so null has to be ruled out by the type tests. When two
        // entries name the same base, the later one wins.
        const auto baseId = element.find("baseId");
        const auto endpoint = element.find("endpoint");
        if (baseId != element.end() && baseId->is_string() && endpoint != element.end() && endpoint->is_object())
            fallbacks.insert_or_assign(baseId->get<std::string>(),
                                       RelayEndpoint::fromJson(*endpoint, elementPath(i) + ".endpoint"));
    }

    std::vector<RelayServer> relays;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const Json &element = (*servers)[i];
        // Any non-null baseId marks a fallback entry, even one the first pass could not use, so it
        // never turns up as a server of its own. With a null baseId the entry is an ordinary
        // server.
        if (member(element, "baseId"))
            continue;
        RelayServer server = RelayServer::fromJson(element, elementPath(i));
        // A fallback given inside the server itself takes precedence over a separate entry.
        if (!server.tcpFallback) {
            if (const auto it = fallbacks.find(server.id); it != fallbacks.end())
                server = server.withTcpFallback(it->second);
        }
        relays.push_back(std::move(server));
    }
    return VpnConfig{std::move(relays)};
}

const std::shared_ptr<const std::vector<RelayServer>> &RelayList::none()
{
    // One empty list, made on first use, serves every default-constructed RelayList. This keeps
    // the pointer non-null without an allocation each time.
    static const auto nothing = std::make_shared<const std::vector<RelayServer>>();
    return nothing;
}

ServerNode ServerNode::placeholder()
{
    // The id stays empty and the ping -1, so only the dash is there to show.
    ServerNode node;
    node.name = "\u2014";
    return node;
}

ServerNode ServerNode::fromServer(const RelayServer &server, int pingMs, int samples, int failed)
{
    ServerNode node;
    node.id = server.id;
    node.name = server.city;
    node.cc = server.cc;
    node.region = regionForCc(server.cc);
    node.pingMs = pingMs;
    node.tags = tagsFor(server.speed, server.premium);
    node.samples = samples;
    node.failed = failed;
    return node;
}

std::string regionForCc(std::string_view cc)
{
    std::string code(cc);
    // Codes match in any letter case, "hk" like "HK". The unsigned char parameter matters because
    // toupper is undefined for negative values.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::string_view asia[] = {"HK", "JP", "SG", "IN", "KR", "TW",
                                                "CN", "TH", "MY", "ID", "VN", "AE"};
    static constexpr std::string_view europe[] = {"GB", "DE", "FR", "NL", "EE", "IT", "ES",
                                                  "PL", "BG", "SE", "CH", "RO", "CY"};
    static constexpr std::string_view americas[] = {"US", "CA", "BR", "MX"};
    auto in = [&](const auto &codes) { return std::find(std::begin(codes), std::end(codes), code) != std::end(codes); };
    if (in(asia))
        return "Asia";
    if (in(europe))
        return "Europe";
    if (in(americas))
        return "Americas";
    // Reached by an empty code as well as by one in none of the lists.
    return "Global";
}

std::set<ServerTag> tagsFor(std::string_view speed, bool premium)
{
    // The tags are independent: a fast premium server gets both, a standard free one none.
    // Streaming is not assigned here.
    std::set<ServerTag> tags;
    if (premium)
        tags.insert(ServerTag::premium);
    if (speed == "fast")
        tags.insert(ServerTag::gaming);
    return tags;
}

} // namespace zarn
