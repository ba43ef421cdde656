// What a second start of the program and the command line ask of the running client, and what it
// answers, over the control channel of the user's local endpoint (platform/local_endpoint.h). The
// stream carries frames of channel/stream_messenger.h; the calls and answers are method envelopes of
// the standard codec. Both sides use this file: the command line to write requests and read
// answers, the client to read requests (decodeRequest is what outside input meets first) and write
// answers.
#pragma once

#include "channel/encodable_value.h"
#include "channel/method_codec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarn::control {

// The method channel the client serves on the endpoint.
inline constexpr const char *kControlChannel = "app.zarn/control";
// The endpoint's name (platform::userEndpoint).
inline constexpr std::string_view kEndpointName = "zarn-vpn";

// Error codes of the answers besides the tunnel's own failure codes.
inline constexpr const char *kBadRequest = "bad_request";
inline constexpr const char *kUnknownLocation = "unknown_location";
inline constexpr const char *kSignedOut = "signed_out";
inline constexpr const char *kNotStored = "not_stored";

// The switches of the settings screen that `set` may change. Their names are part of the command
// line: kept as they are once published.
enum class Switch { autoConnect, killSwitch, chinaDirect, autoReconnect, mixedStack, startMinimized };

struct SwitchInfo {
    Switch key;
    std::string_view name; // kebab-case, as typed
    std::string_view help; // one line for --help
};
std::span<const SwitchInfo> switches();
std::optional<Switch> switchNamed(std::string_view name);
std::string_view switchName(Switch key);
// "on", "true", "1" / "off", "false", "0"; nothing for anything else.
std::optional<bool> switchValue(std::string_view text);

// --- requests

struct ShowWindow {
    bool operator==(const ShowWindow &) const = default;
};
struct GetStatus {
    bool operator==(const GetStatus &) const = default;
};
struct ListLocations {
    bool operator==(const ListLocations &) const = default;
};
struct Connect {
    enum class Target { asSet, smart, location }; // asSet: what the connect button would do
    Target target = Target::asSet;
    std::string locationId; // with `location`
    bool operator==(const Connect &) const = default;
};
struct Disconnect {
    bool operator==(const Disconnect &) const = default;
};
struct SetSwitch {
    Switch key = Switch::autoConnect;
    bool on = false;
    bool operator==(const SetSwitch &) const = default;
};
using Request = std::variant<ShowWindow, GetStatus, ListLocations, Connect, Disconnect, SetSwitch>;

channel::MethodCall encodeRequest(const Request &request);
// The request a call carries, or why it carries none (an unknown method, arguments of the wrong
// shape). Never throws, whatever the call holds.
std::variant<Request, std::string> decodeRequest(const channel::MethodCall &call);

// --- answers

struct StatusReport {
    std::string phase;                // disconnected, connecting, connected, disconnecting, error
    std::optional<std::string> stage; // while connecting
    std::optional<std::string> code;  // with error
    bool signedIn = false;
    std::string locationId; // the location in use: the tunnel's, else where the next connect goes
    std::string locationName;
    std::string country;
    std::string mode;                           // smart or fixed
    bool ghost = false;                         // two hops
    std::optional<std::int64_t> sessionSeconds; // while connected
    std::int64_t downBytes = 0;
    std::int64_t upBytes = 0;
    std::optional<std::int32_t> latencyMs;

    bool operator==(const StatusReport &) const = default;
};

struct LocationEntry {
    std::string id;
    std::string name;
    std::string country;
    std::optional<std::int32_t> latencyMs; // nothing: not measured, or no answer
    bool star = false;

    bool operator==(const LocationEntry &) const = default;
};

channel::EncodableValue encodeStatus(const StatusReport &report);
std::optional<StatusReport> decodeStatus(const channel::EncodableValue &value);
channel::EncodableValue encodeLocations(const std::vector<LocationEntry> &locations);
std::optional<std::vector<LocationEntry>> decodeLocations(const channel::EncodableValue &value);

} // namespace zarn::control
