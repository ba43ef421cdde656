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
// (for measurements with a large fleet). Once serveFleet has been given a list, that list instead.
Json demoServers(const std::string &relayHost, int relayCount = 0);

// Reads a fleet file (--fleet-file): a JSON list of relays in the "servers" form of the catalogue, for
// a run whose relays really listen somewhere (the network lab). Checked here rather than by the client,
// which would drop the whole catalogue for one bad field: every element is an object with an
// `endpoint` object (a non-empty `host` string, a whole `port` from 1 to 65535, the optional fields
// strings where the catalogue wants strings), and either a unique `id` or a `baseId` naming an `id` of
// the file. Throws std::runtime_error naming the file, the element and the fault.
Json readFleetFile(const std::string &path);

// Makes demoServers answer with these servers, whatever host and count it is asked for; a null value
// brings the demo fleet back. Called at start, before the routes take their copy of the list.
void serveFleet(Json servers);

// {"config":{"servers":..,"issuedAt":..},"signature":..}; the signature is an HMAC of the config's text.
Json catalogueEnvelope(const Json &servers, std::int64_t issuedAtSeconds, const std::string &signingKey);

} // namespace zarn::devbackend
