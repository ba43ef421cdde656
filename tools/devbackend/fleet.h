#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// The demo fleet the local backend serves at /v1/config: about twenty relays over four regions, all on
// the given host, with made-up credentials (nothing listens there unless a test or the stand-in core
// pretends to).
namespace zarn::devbackend {

using Json = nlohmann::ordered_json;

// The "servers" list: relays in display order, each TCP fallback that is listed separately right after
// its base relay (an element with `baseId`). With the default loopback host a few relays use the name
// "localhost" instead, so name resolution is exercised too. With `relayCount` above zero the list has
// exactly that many relays: the first ones, or the demo relays again under numbered ids and cities
// (for measurements with a large fleet).
Json demoServers(const std::string &relayHost, int relayCount = 0);

// {"config":{"servers":..,"issuedAt":..},"signature":..}; the signature is an HMAC of the config's text.
Json catalogueEnvelope(const Json &servers, std::int64_t issuedAtSeconds, const std::string &signingKey);

} // namespace zarn::devbackend
