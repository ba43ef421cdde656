#include "fleet.h"

#include "crypto.h"

#include <array>
#include <string_view>

namespace zarn::devbackend {

namespace {

enum class Fallback {
    none,
    separate,       // a `baseId` element with a full REALITY endpoint (gives a TCP twin)
    separateNoUuid, // a `baseId` element without `uuid` (a fallback, but no twin)
    inlined,        // the relay carries its own `tcpFallback`
};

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

constexpr int kHysteriaBasePort = 36100;
constexpr int kRealityBasePort = 44300;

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
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 0x3f]);
        }
    }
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
        endpoint["uuid"] = seed.substr(0, 8) + "-" + seed.substr(8, 4) + "-4" + seed.substr(13, 3) + "-a" +
                           seed.substr(17, 3) + "-" + seed.substr(20, 12);
    }
    endpoint["publicKey"] = base64Url(sha256Hex(seed));
    endpoint["shortId"] = seed.substr(32, 8);
    endpoint["flow"] = "xtls-rprx-vision";
    endpoint["sni"] = "www.example.com";
    return endpoint;
}

} // namespace

Json demoServers(const std::string &relayHost, int relayCount)
{
    const bool loopback = relayHost == "127.0.0.1";
    const int count = relayCount > 0 ? relayCount : static_cast<int>(kRelays.size());
    Json servers = Json::array();
    for (int index = 0; index < count; ++index) {
        const Relay &relay = kRelays[static_cast<std::size_t>(index) % kRelays.size()];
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
        if (relay.fallback == Fallback::inlined) {
            server["protocols"].push_back("reality");
            server["tcpFallback"] = realityEndpoint(id, host, realityPort, true);
        }
        servers.push_back(server);

        if (relay.fallback == Fallback::separate || relay.fallback == Fallback::separateNoUuid) {
            const bool withUuid = relay.fallback == Fallback::separate;
            servers.push_back(
                {{"baseId", id}, {"endpoint", realityEndpoint(id, host, realityPort, withUuid)}});
        }
    }
    return servers;
}

Json catalogueEnvelope(const Json &servers, std::int64_t issuedAtSeconds, const std::string &signingKey)
{
    const Json config = {{"servers", servers}, {"issuedAt", issuedAtSeconds}};
    return {{"config", config}, {"signature", hmacSha256Hex(signingKey, config.dump())}};
}

} // namespace zarn::devbackend
