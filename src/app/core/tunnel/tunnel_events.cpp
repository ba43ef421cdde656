/*
 * Translates between the loosely typed events of the host channels and the engine's status and
 * traffic types. An event may arrive as a map or as JSON text; eventMap brings both to one flat
 * map, from which decodeStatus and decodeTraffic read by key. An event that is neither form yields
 * nothing, while missing fields fall back to defaults. The two name functions go the other way,
 * from enum to text. Nothing is shared between calls.
 */
#include "app/core/tunnel/tunnel_events.h"

#include "app/core/json.h"

#include <cmath>
#include <limits>

namespace zarn {

namespace {

using channel::EncodableMap;
using channel::EncodableValue;

// Only scalar members matter in an event; nested containers read as null, which also keeps a
// deeply nested event from costing more than one level of work.
EncodableValue scalarFromJson(const Json &json)
{
    // The parser types non-negative whole numbers as unsigned, so they become doubles here while
    // negative ones stay integers: 5 turns into 5.0, -5 stays -5. Doubles above 2^53 may lose
    // their last digits.
    switch (json.type()) {
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<std::int64_t>();
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    default:
        return {};
    }
}

// Gives nothing both for an absent key and for a value that is not a number; a caller that must
// tell these apart has to look at the map itself.
std::optional<double> number(const EncodableMap &map, const char *key)
{
    const auto it = map.find(EncodableValue(key));
    if (it == map.end())
        return std::nullopt;
    if (const auto integer = it->second.asInteger())
        return static_cast<double>(*integer);
    if (const double *real = it->second.asDouble())
        return *real;
    return std::nullopt;
}

} // namespace

std::optional<EncodableMap> eventMap(const EncodableValue &event)
{
    if (const EncodableMap *map = event.asMap())
        return *map;
    const std::string *text = event.asString();
    if (!text)
        return std::nullopt;
    // Depth-limited by the parser's own recursion on a short event; reject anything else quietly.
    const Json json = Json::parse(*text, nullptr, false);
    // With exceptions switched off above, broken text comes back as a discarded value. Valid JSON
    // that is not an object, such as "[1]", is refused too.
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    EncodableMap map;
    for (const auto &[key, value] : json.items())
        map.insert_or_assign(EncodableValue(key), scalarFromJson(value));
    return map;
}

// Takes a pointer so that an absent key and a null value both read as no text. Numbers keep the
// form of their type: integer 5 gives "5", but 5 from a JSON event is already a double and gives
// "5.0".
std::optional<std::string> eventText(const EncodableValue *value)
{
    if (!value || value->isNull())
        return std::nullopt;
    if (const std::string *text = value->asString())
        return *text;
    if (const auto integer = value->asInteger())
        return std::to_string(*integer);
    if (const bool *flag = value->asBool())
        return *flag ? "true" : "false";
    if (const double *real = value->asDouble())
        return Json(*real).dump();
    return std::nullopt;
}

// Fails only when the event is no map. An unknown or missing phase still returns a status, with
// the phase VpnStatus starts with.
std::optional<VpnStatus> decodeStatus(const EncodableValue &event)
{
    const auto map = eventMap(event);
    if (!map)
        return std::nullopt;
    auto text = [&](const char *key) {
        const auto it = map->find(EncodableValue(key));
        return eventText(it == map->end() ? nullptr : &it->second);
    };

    VpnStatus status;
    const std::string phase = text("phase").value_or("");
    if (phase == "connecting") {
        status.phase = VpnPhase::connecting;
        const std::string stage = text("stage").value_or("");
        // Any other stage, or none, reads as handshake, so the reconnecting, sign-in and
        // network-wait stages cannot come from an event.
        status.stage = stage == "selecting"    ? VpnStage::selecting
                       : stage == "encrypting" ? VpnStage::encrypting
                                               : VpnStage::handshake;
    } else if (phase == "connected") {
        status.phase = VpnPhase::connected;
    } else if (phase == "disconnecting") {
        status.phase = VpnPhase::disconnecting;
    } else if (phase == "error") {
        status.phase = VpnPhase::error;
        status.code = text("code");
    }
    return status;
}

std::optional<TrafficStats> decodeTraffic(const EncodableValue &event)
{
    const auto map = eventMap(event);
    if (!map)
        return std::nullopt;
    // Present values must be numbers; null reads as absent.
    for (const char *key : {"down", "up", "latencyMs"}) {
        const auto it = map->find(EncodableValue(key));
        // One wrongly typed field rejects the whole event: "down" sent as the string "12" gives no
        // figure, even when the latency is good.
        if (it != map->end() && !it->second.isNull() && !number(*map, key))
            return std::nullopt;
    }
    TrafficStats figure;
    const auto latency = number(*map, "latencyMs");
    // Casting a NaN or an out-of-range double to int is undefined, so such values leave the
    // latency at -1. A fraction is cut off: 42.9 becomes 42.
    if (latency && std::isfinite(*latency) && std::abs(*latency) < std::numeric_limits<int>::max())
        figure.latencyMs = static_cast<int>(std::trunc(*latency));
    return figure;
}

// There is no default case, so a compiler with switch warnings on can point out a new enumerator
// left out here. The first four names are the ones decodeStatus recognises.
const char *phaseName(VpnPhase phase)
{
    switch (phase) {
    case VpnPhase::connecting:
        return "connecting";
    case VpnPhase::connected:
        return "connected";
    case VpnPhase::disconnecting:
        return "disconnecting";
    case VpnPhase::error:
        return "error";
    case VpnPhase::disconnected:
        break;
    }
    return "disconnected";
}

// Not a full inverse of decodeStatus: "reconnecting" fed back through it would come out as
// handshake.
const char *stageName(VpnStage stage)
{
    switch (stage) {
    case VpnStage::selecting:
        return "selecting";
    case VpnStage::handshake:
        return "handshake";
    case VpnStage::encrypting:
        return "encrypting";
    case VpnStage::reconnecting:
        return "reconnecting";
    case VpnStage::signInRequired:
        return "sign-in-required";
    case VpnStage::waitingForNetwork:
        break;
    }
    return "waiting-for-network";
}

} // namespace zarn
