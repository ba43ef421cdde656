/*
 * Translates the requests and answers of the control channel to the codec's untyped values and
 * back. Encoder and decoder of a pair have to agree on method names, keys and value types, so a
 * change to one needs the same change in the other. The decoders read through small field helpers
 * that turn a missing key or a wrong type into nothing, and then refuse the whole message when a
 * required field is nothing. One table of switches supplies the names for both directions.
 */
#include "control/control_protocol.h"

#include <algorithm>
#include <array>

namespace zarn::control {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;

namespace {

// The lookups below all search this table. A new Switch needs a row here; without one switchName
// has no name for it, and decodeRequest refuses the `set` call that encodeRequest builds.
constexpr std::array kSwitches{
    SwitchInfo{Switch::autoConnect, "auto-connect", "connect when the client starts"},
    SwitchInfo{Switch::killSwitch, "kill-switch",
               "block traffic outside the tunnel while it is meant to be up"},
    SwitchInfo{Switch::chinaDirect, "china-direct", "send traffic for China past the tunnel"},
    SwitchInfo{Switch::autoReconnect, "auto-reconnect", "bring a dropped tunnel back by itself"},
    SwitchInfo{Switch::mixedStack, "mixed-stack", "use the system network stack for TCP (Windows)"},
    SwitchInfo{Switch::startMinimized, "start-minimized", "start in the tray"},
};

// Some callers pass a value not yet known to be a map, such as a list item in decodeLocations, and
// count on getting null for it.
const EncodableValue *field(const EncodableValue &map, const char *key)
{
    return map.find(EncodableValue(key));
}

// A missing key and a value of another type both give nothing, so a caller cannot tell them apart.
// The text is copied out and does not depend on the map afterwards.
std::optional<std::string> stringField(const EncodableValue &map, const char *key)
{
    const EncodableValue *value = field(map, key);
    const std::string *text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<bool> boolField(const EncodableValue &map, const char *key)
{
    const EncodableValue *value = field(map, key);
    const bool *flag = value ? value->asBool() : nullptr;
    return flag ? std::optional<bool>(*flag) : std::nullopt;
}

std::optional<std::int64_t> integerField(const EncodableValue &map, const char *key)
{
    const EncodableValue *value = field(map, key);
    return value ? value->asInteger() : std::nullopt;
}

// Nothing is written as an explicit null, so the key stays in the map; the decoders read that back
// as nothing.
EncodableValue optionalText(const std::optional<std::string> &text)
{
    return text ? EncodableValue(*text) : EncodableValue();
}

EncodableValue optionalNumber(const std::optional<std::int64_t> &number)
{
    return number ? EncodableValue(*number) : EncodableValue();
}

// An optional integer field: absent or null is nothing; anything but an integer fails.
bool readOptional(const EncodableValue &map, const char *key, std::optional<std::int64_t> &out)
{
    const EncodableValue *value = field(map, key);
    if (value == nullptr || value->isNull())
        return true;
    // A value of the wrong type leaves `out` empty, and that is the failure reported. An empty
    // `out` with a true result therefore means the field was absent or null.
    out = value->asInteger();
    return out.has_value();
}

// A number that does not fit is dropped, not cut: 3000000000 gives nothing, where a plain cast
// would make it -1294967296.
std::optional<std::int32_t> narrow(const std::optional<std::int64_t> &number)
{
    if (!number || *number < INT32_MIN || *number > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(*number);
}

} // namespace

// The span looks at a constant that lives as long as the program, so callers may keep it.
std::span<const SwitchInfo> switches()
{
    return kSwitches;
}

// The match is exact and minds case: "kill-switch" is found, "Kill-Switch" is not.
std::optional<Switch> switchNamed(std::string_view name)
{
    const auto found =
        std::find_if(kSwitches.begin(), kSwitches.end(), [&](const SwitchInfo &s) { return s.name == name; });
    return found == kSwitches.end() ? std::nullopt : std::optional<Switch>(found->key);
}

// The view points at the table's literal, so it stays valid. A key without a row gives an empty
// view.
std::string_view switchName(Switch key)
{
    const auto found =
        std::find_if(kSwitches.begin(), kSwitches.end(), [&](const SwitchInfo &s) { return s.key == key; });
    return found == kSwitches.end() ? std::string_view() : found->name;
}

// Other spellings, "On" and "yes" among them, give nothing, so the caller can refuse them instead
// of taking them for off.
std::optional<bool> switchValue(std::string_view text)
{
    if (text == "on" || text == "true" || text == "1")
        return true;
    if (text == "off" || text == "false" || text == "0")
        return false;
    return std::nullopt;
}

// One overload for each kind of request: std::visit does not compile if a new kind lacks one.
// Empty braces leave the arguments null, which decodeRequest demands for the calls that take none.
channel::MethodCall encodeRequest(const Request &request)
{
    struct Encoder {
        channel::MethodCall operator()(const ShowWindow &) const { return {"show", {}}; }
        channel::MethodCall operator()(const GetStatus &) const { return {"status", {}}; }
        channel::MethodCall operator()(const ListLocations &) const { return {"locations", {}}; }
        channel::MethodCall operator()(const Disconnect &) const { return {"disconnect", {}}; }
        channel::MethodCall operator()(const Connect &connect) const
        {
            // The map gets exactly one key, and that key tells decodeRequest the target. `asSet`
            // leaves the switch and is sent as a bare "connect".
            switch (connect.target) {
            case Connect::Target::smart:
                return {"connect", EncodableMap{{"smart", true}}};
            case Connect::Target::location:
                return {"connect", EncodableMap{{"location", connect.locationId}}};
            case Connect::Target::asSet:
                break;
            }
            return {"connect", {}};
        }
        channel::MethodCall operator()(const SetSwitch &set) const
        {
            // The switch travels by name, not by its number, so reordering the enum does not
            // change what is sent.
            return {"set", EncodableMap{{"key", switchName(set.key)}, {"on", set.on}}};
        }
    };
    return std::visit(Encoder{}, request);
}

// Strict on purpose of shape: surplus arguments or keys are refused, not ignored. Each refusal is
// a sentence that can be shown to whoever sent the call.
std::variant<Request, std::string> decodeRequest(const channel::MethodCall &call)
{
    const EncodableValue &arguments = call.arguments;
    const bool noArguments = arguments.isNull();
    if (call.method == "show" || call.method == "status" || call.method == "locations" ||
        call.method == "disconnect") {
        if (!noArguments)
            return "\"" + call.method + "\" takes no arguments";
        if (call.method == "show")
            return ShowWindow{};
        if (call.method == "status")
            return GetStatus{};
        if (call.method == "locations")
            return ListLocations{};
        return Disconnect{};
    }
    if (call.method == "connect") {
        // The defaults of Connect mean `asSet`, the counterpart of the bare call in encodeRequest.
        if (noArguments)
            return Connect{};
        const EncodableMap *map = arguments.asMap();
        // Exactly one key: a call with both "smart" and "location" would name two targets.
        if (map == nullptr || map->size() != 1)
            return std::string("\"connect\" takes one of \"smart\" or \"location\"");
        // Comparing the optional with true accepts only a flag that is present and set. {"smart":
        // false} goes on to the location check, finds none and is refused.
        if (boolField(arguments, "smart") == true)
            return Connect{Connect::Target::smart, {}};
        const std::optional<std::string> id = stringField(arguments, "location");
        if (!id || id->empty())
            return std::string("\"connect\" takes one of \"smart\" or \"location\"");
        return Connect{Connect::Target::location, *id};
    }
    if (call.method == "set") {
        const EncodableMap *map = arguments.asMap();
        const std::optional<std::string> key = stringField(arguments, "key");
        const std::optional<bool> on = boolField(arguments, "on");
        // Two entries, with both names found, leave no room for an unknown key. The lookups above
        // run before the map check, so nothing they give is used until this line has passed.
        if (map == nullptr || map->size() != 2 || !key || !on)
            return std::string("\"set\" takes a key and a flag");
        const std::optional<Switch> which = switchNamed(*key);
        if (!which)
            return "no setting named \"" + *key + "\"";
        return SetSwitch{*which, *on};
    }
    return "no method \"" + call.method + "\"";
}

// The location is spread over three flat keys here; the nested form exists only in the command
// line's JSON. Each key is written even when its value is null.
EncodableValue encodeStatus(const StatusReport &report)
{
    return EncodableMap{
        {"phase", report.phase},
        {"stage", optionalText(report.stage)},
        {"code", optionalText(report.code)},
        {"signedIn", report.signedIn},
        {"locationId", report.locationId},
        {"locationName", report.locationName},
        {"country", report.country},
        {"mode", report.mode},
        {"ghost", report.ghost},
        {"sessionSeconds", optionalNumber(report.sessionSeconds)},
        {"downBytes", report.downBytes},
        {"upBytes", report.upBytes},
        {"latencyMs", report.latencyMs ? EncodableValue(*report.latencyMs) : EncodableValue()},
    };
}

// Fields that are not optional in StatusReport must be present with the right type, or there is no
// report at all. Unknown keys are ignored, so an answer may gain fields without breaking this
// reader.
std::optional<StatusReport> decodeStatus(const EncodableValue &value)
{
    if (value.asMap() == nullptr)
        return std::nullopt;
    StatusReport report;
    const auto phase = stringField(value, "phase");
    const auto signedIn = boolField(value, "signedIn");
    const auto locationId = stringField(value, "locationId");
    const auto locationName = stringField(value, "locationName");
    const auto country = stringField(value, "country");
    const auto mode = stringField(value, "mode");
    const auto ghost = boolField(value, "ghost");
    const auto down = integerField(value, "downBytes");
    const auto up = integerField(value, "upBytes");
    std::optional<std::int64_t> session;
    std::optional<std::int64_t> latency;
    if (!phase || !signedIn || !locationId || !locationName || !country || !mode || !ghost || !down || !up ||
        !readOptional(value, "sessionSeconds", session) || !readOptional(value, "latencyMs", latency))
        return std::nullopt;
    report.phase = *phase;
    // Stage and code are read leniently: a value of the wrong type counts as nothing, while a
    // wrong type in the two optional numbers has already refused the report.
    report.stage = stringField(value, "stage");
    report.code = stringField(value, "code");
    report.signedIn = *signedIn;
    report.locationId = *locationId;
    report.locationName = *locationName;
    report.country = *country;
    report.mode = *mode;
    report.ghost = *ghost;
    report.sessionSeconds = session;
    report.downBytes = *down;
    report.upBytes = *up;
    // A latency beyond 32 bits is treated as not measured; it does not refuse the report.
    report.latencyMs = narrow(latency);
    return report;
}

EncodableValue encodeLocations(const std::vector<LocationEntry> &locations)
{
    EncodableList list;
    list.reserve(locations.size());
    for (const LocationEntry &entry : locations)
        list.emplace_back(EncodableMap{
            {"id", entry.id},
            {"name", entry.name},
            {"country", entry.country},
            {"latencyMs", entry.latencyMs ? EncodableValue(*entry.latencyMs) : EncodableValue()},
            {"star", entry.star},
        });
    return list;
}

// One unreadable entry refuses the whole list, so a partial list is not taken for a complete one.
// An empty list is a valid answer and differs from nothing.
std::optional<std::vector<LocationEntry>> decodeLocations(const EncodableValue &value)
{
    const EncodableList *list = value.asList();
    if (list == nullptr)
        return std::nullopt;
    std::vector<LocationEntry> locations;
    for (const EncodableValue &item : *list) {
        const auto id = stringField(item, "id");
        const auto name = stringField(item, "name");
        const auto country = stringField(item, "country");
        const auto star = boolField(item, "star");
        std::optional<std::int64_t> latency;
        if (!id || !name || !country || !star || !readOptional(item, "latencyMs", latency))
            return std::nullopt;
        // The values go in by position, in the order LocationEntry declares them. The first three
        // are all strings, so swapping them would still compile.
        locations.push_back(LocationEntry{*id, *name, *country, narrow(latency), *star});
    }
    return locations;
}

} // namespace zarn::control
