/*
 * Builds the list of relays the backend hands out and wraps such a list in a signed envelope.
 * demoServers expands a fixed table into JSON, deriving ids, ports and credentials from a relay's
 * row and position, so equal arguments give equal lists. A list from readFleetFile has passed
 * checkFleet, but takes the table's place only once serveFleet stores it in servedFleet. That
 * variable has no lock, so it must be set before other threads ask for servers.
 */
#include "fleet.h"

#include "crypto.h"

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zarn::devbackend {

namespace {

// Selects how demoServers publishes a relay's TCP endpoint: not at all, as a second list element,
// or inside the relay's own element.
enum class Fallback {
    none,
    separate,       // a `baseId` element with a full REALITY endpoint (gives a TCP twin)
    separateNoUuid, // a `baseId` element without `uuid` (a fallback, but no twin)
    inlined,        // the relay carries its own `tcpFallback`
};

// One row of the demo table. Rows are filled by position, so a field added or moved here must be
// added or moved in the rows too. The views point at string literals, which live as long as the
// program.
struct Relay {
    std::string_view id;
    std::string_view city;
    std::string_view cc;
    bool fast;
    bool premium;
    bool byName; // reached as "localhost" when the fleet runs on loopback
    bool obfs;
    bool hopPorts;
    Fallback fallback;
};

// clang-format off
constexpr std::array kRelays{
    //    id                  city              cc    fast   prem.  name   obfs   hop    fallback
    Relay{"hk-hongkong",     "Hong Kong",      "HK", true,  false, false, false, true,  Fallback::none},
    Relay{"jp-tokyo",        "Tokyo",          "JP", true,  false, false, false, false, Fallback::separate},
    Relay{"sg-singapore",    "Singapore",      "SG", false, false, false, true,  false, Fallback::separate},
    Relay{"in-mumbai",       "Mumbai",         "IN", false, false, true,  false, false, Fallback::none},
    Relay{"kr-seoul",        "Seoul",          "KR", true,  false, false, false, false, Fallback::none},
    Relay{"tw-taipei",       "Taipei",         "TW", false, false, false, false, false, Fallback::none},
    Relay{"ae-dubai",        "Dubai",          "AE", false, true,  false, false, false, Fallback::none},
    Relay{"uk-london",       "London",         "GB", false, false, false, false, false, Fallback::separate},
    Relay{"de-frankfurt",    "Frankfurt",      "DE", true,  false, false, true,  false, Fallback::inlined},
    Relay{"nl-amsterdam",    "Amsterdam",      "NL", false, false, false, false, false, Fallback::separateNoUuid},
    Relay{"fr-paris",        "Paris",          "FR", false, false, true,  false, false, Fallback::none},
    Relay{"se-stockholm",    "Stockholm",      "SE", false, true,  false, false, false, Fallback::none},
    Relay{"ch-zurich",       "Zurich",         "CH", false, true,  false, false, false, Fallback::none},
    Relay{"pl-warsaw",       "Warsaw",         "PL", false, false, false, false, false, Fallback::none},
    Relay{"us-newyork",      "New York",       "US", true,  false, false, false, true,  Fallback::none},
    Relay{"us-losangeles",   "Los Angeles",    "US", true,  true,  false, false, false, Fallback::none},
    Relay{"ca-toronto",      "Toronto",        "CA", false, false, false, false, false, Fallback::none},
    Relay{"br-saopaulo",     "São Paulo",      "BR", false, false, false, false, false, Fallback::none},
    Relay{"mx-mexicocity",   "Mexico City",    "MX", false, false, false, false, false, Fallback::none},
    Relay{"au-sydney",       "Sydney",         "AU", false, false, false, false, false, Fallback::none},
    Relay{"za-johannesburg", "Johannesburg",   "ZA", false, false, true,  false, false, Fallback::none},
};
// clang-format on

// The list --fleet-file asked for; null while the demo fleet is served.
Json servedFleet;

// A relay adds its index to both bases, so the second one gets 36101 and 44301. The index keeps
// counting when the table repeats, which keeps the ports of relays on one host apart.
constexpr int kHysteriaBasePort = 36100;
constexpr int kRealityBasePort = 44300;

// Decodes the hex two digits at a time, then regroups the bits in sixes. An unpaired last digit is
// ignored.
std::string base64Url(const std::string &hex)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        // `bits` counts the bits not yet written: after the first byte one character goes out and
        // 2 bits stay. Bits already written remain higher up in `buffer`, where the 0x3f mask
        // hides them.
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 0x3f]);
        }
    }
    // The leftover bits are filled with zeros on the right and no '=' padding follows. A 32-byte
    // value has 256 bits: 42 full characters plus one for the last 4 bits, 43 in all.
    if (bits > 0)
        out.push_back(alphabet[(buffer << (6 - bits)) & 0x3f]);
    return out;
}

// Made-up but well-formed REALITY credentials, stable per relay so a cached catalogue stays valid.
Json realityEndpoint(const std::string &id, const std::string &host, int port, bool withUuid)
{
    const std::string seed = sha256Hex("reality:" + id);
    Json endpoint = {{"host", host}, {"port", port}, {"protocol", "reality"}};
    if (withUuid) {
        // Gives the 8-4-4-4-12 layout of a UUID. Digits 12 and 16 of the seed are skipped because
        // the fixed version digit 4 and variant digit a take their places.
        endpoint["uuid"] = seed.substr(0, 8) + "-" + seed.substr(8, 4) + "-4" + seed.substr(13, 3) + "-a" +
                           seed.substr(17, 3) + "-" + seed.substr(20, 12);
    }
    // Hashing the seed once more yields 32 bytes, the length of an X25519 key, without repeating
    // digits already shown in the uuid and short ID.
    endpoint["publicKey"] = base64Url(sha256Hex(seed));
    endpoint["shortId"] = seed.substr(32, 8);
    endpoint["flow"] = "xtls-rprx-vision";
    endpoint["sni"] = "www.example.com";
    return endpoint;
}

} // namespace

Json demoServers(const std::string &relayHost, int relayCount)
{
    if (!servedFleet.is_null())
        return servedFleet;
    const bool loopback = relayHost == "127.0.0.1";
    // Zero or a negative count means the whole table once: 21 relays, which make 25 elements with
    // the four separate fallbacks.
    const int count = relayCount > 0 ? relayCount : static_cast<int>(kRelays.size());
    Json servers = Json::array();
    for (int index = 0; index < count; ++index) {
        const Relay &relay = kRelays[static_cast<std::size_t>(index) % kRelays.size()];
        // Index 21 starts round 1 and reuses the first row as "hk-hongkong-2", "Hong Kong 2", port
        // 36121. The suffix keeps ids unique, and the passwords and REALITY credentials made from
        // the id differ with it.
        const int round = index / static_cast<int>(kRelays.size());
        const std::string id =
            round == 0 ? std::string(relay.id) : std::string(relay.id) + "-" + std::to_string(round + 1);
        const std::string city =
            round == 0 ? std::string(relay.city) : std::string(relay.city) + " " + std::to_string(round + 1);
        const std::string host = loopback && relay.byName ? "localhost" : relayHost;
        const int hysteriaPort = kHysteriaBasePort + index;
        const int realityPort = kRealityBasePort + index;

        Json endpoint = {
            {"host", host}, {"port", hysteriaPort}, {"protocol", "hysteria2"}, {"password", "dev-" + id}};
        if (relay.obfs) {
            endpoint["obfs"] = "salamander";
            endpoint["obfsPassword"] = "dev-obfs-" + id;
        }
        // The range starts at the relay's own port: the first relay gets "36100:36140".
        if (relay.hopPorts)
            endpoint["hopPorts"] = std::to_string(hysteriaPort) + ":" + std::to_string(hysteriaPort + 40);
        endpoint["insecure"] = true; // the demo relays would present self-signed certificates
        endpoint["sni"] = "relay.zarn.test";

        Json server = {{"id", id},
                       {"city", city},
                       {"cc", relay.cc},
                       {"speed", relay.fast ? "fast" : "standard"},
                       {"role", "egress"},
                       {"premium", relay.premium},
                       {"protocols", Json::array({"hysteria2"})},
                       {"endpoint", endpoint}};
        // This has to happen before push_back, which stores a copy of `server`. Only an inlined
        // fallback adds "reality" to the relay's protocols; a separate one is announced by its own
        // element alone.
        if (relay.fallback == Fallback::inlined) {
            server["protocols"].push_back("reality");
            server["tcpFallback"] = realityEndpoint(id, host, realityPort, true);
        }
        servers.push_back(server);

        // `baseId` takes the id with its round suffix, so the fallback of "jp-tokyo-2" points at
        // that relay and not at "jp-tokyo".
        if (relay.fallback == Fallback::separate || relay.fallback == Fallback::separateNoUuid) {
            const bool withUuid = relay.fallback == Fallback::separate;
            servers.push_back(
                {{"baseId", id}, {"endpoint", realityEndpoint(id, host, realityPort, withUuid)}});
        }
    }
    return servers;
}

namespace {

// Carries a fault without the file's path, which readFleetFile adds when it rethrows. It does not
// derive from std::exception, so a handler for that type would miss one that escaped.
struct FleetFault {
    std::string message;
};

// The endpoint's fields that the catalogue reads as strings: anything else there makes the client throw
// the catalogue away.
constexpr std::array kEndpointStrings{"protocol", "password", "obfs",    "obfsPassword", "hopPorts",
                                      "uuid",     "publicKey", "shortId", "flow",         "sni"};

void checkEndpoint(const Json &endpoint, const std::string &where)
{
    if (!endpoint.is_object())
        throw FleetFault{where + " must be an object"};
    const auto host = endpoint.find("host");
    if (host == endpoint.end() || !host->is_string() || host->get<std::string>().empty())
        throw FleetFault{where + ".host must be a non-empty string"};
    const auto port = endpoint.find("port");
    // The type test comes first so that get() sees only integers; 443.0 is a float and is refused.
    // An unsigned value too large for int64 turns negative and fails the lower bound.
    if (port == endpoint.end() || !port->is_number_integer() || port->get<std::int64_t>() < 1 ||
        port->get<std::int64_t>() > 65535)
        throw FleetFault{where + ".port must be a whole number from 1 to 65535"};
    for (const char *key : kEndpointStrings) {
        const auto value = endpoint.find(key);
        // An explicit null passes like an absent field, here and for `insecure`, whereas `host`
        // and `port` must be present with a real value.
        if (value != endpoint.end() && !value->is_null() && !value->is_string())
            throw FleetFault{where + "." + key + " must be a string"};
    }
    const auto insecure = endpoint.find("insecure");
    if (insecure != endpoint.end() && !insecure->is_null() && !insecure->is_boolean())
        throw FleetFault{where + ".insecure must be true or false"};
}

// Goes through the list twice because a fallback may stand before the relay it names: the first
// pass collects the ids, the second resolves each `baseId` against them. The first fault found
// ends the check.
void checkFleet(const Json &servers)
{
    if (!servers.is_array() || servers.empty())
        throw FleetFault{"the file must hold a non-empty JSON list of relays"};
    std::set<std::string, std::less<>> ids;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const Json &server = servers[i];
        const std::string where = "relay " + std::to_string(i + 1);
        if (!server.is_object())
            throw FleetFault{where + " must be an object"};
        // The key's presence alone makes an element a fallback. An `id` beside it is not recorded,
        // so no `baseId` can refer to it.
        if (server.contains("baseId"))
            continue; // checked once every id is known
        const auto id = server.find("id");
        if (id == server.end() || !id->is_string() || id->get<std::string>().empty())
            throw FleetFault{where + " needs an \"id\" string (or a \"baseId\" for a TCP fallback)"};
        if (!ids.insert(id->get<std::string>()).second)
            throw FleetFault{where + ": the id \"" + id->get<std::string>() + "\" is already taken"};
        // A missing endpoint is passed on as null, which checkEndpoint refuses because it is not
        // an object.
        checkEndpoint(server.value("endpoint", Json()), where + ": endpoint");
        if (server.contains("tcpFallback"))
            checkEndpoint(server["tcpFallback"], where + ": tcpFallback");
    }
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const Json &server = servers[i];
        if (!server.contains("baseId"))
            continue;
        const std::string where = "relay " + std::to_string(i + 1);
        const Json &baseId = server["baseId"];
        // The string test must come first: get<std::string>() on another type throws a JSON type
        // error, which readFleetFile does not catch.
        if (!baseId.is_string() || !ids.count(baseId.get<std::string>()))
            throw FleetFault{where + ": baseId must name the id of a relay in the file"};
        checkEndpoint(server.value("endpoint", Json()), where + ": endpoint");
    }
}

} // namespace

Json readFleetFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read the fleet file " + path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
        // An empty file gives empty text, which the parser also reports as a parse error.
        Json servers = Json::parse(text.str());
        checkFleet(servers);
        return servers;
    } catch (const Json::parse_error &e) {
        throw std::runtime_error("fleet file " + path + ": not valid JSON (byte " + std::to_string(e.byte) +
                                 ")");
    } catch (const FleetFault &fault) {
        throw std::runtime_error("fleet file " + path + ": " + fault.message);
    }
}

void serveFleet(Json servers)
{
    // Nothing is checked here; a list from readFleetFile has already been through checkFleet.
    servedFleet = std::move(servers);
}

Json catalogueEnvelope(const Json &servers, std::int64_t issuedAtSeconds, const std::string &signingKey)
{
    // The ordered JSON type keeps `servers` before `issuedAt`, and dump() writes no extra spaces.
    // The signature covers exactly that text, so swapping the keys or reformatting the config
    // gives a different HMAC. The key's characters are used as they are, not decoded from hex.
    const Json config = {{"servers", servers}, {"issuedAt", issuedAtSeconds}};
    return {{"config", config}, {"signature", hmacSha256Hex(signingKey, config.dump())}};
}

} // namespace zarn::devbackend
