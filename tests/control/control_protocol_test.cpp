// The control channel's requests and answers: what the command line writes is what the client reads,
// through the real method envelope, and what does not fit is refused with a reason.
#include "channel/method_codec.h"
#include "control/control_protocol.h"

#include <gtest/gtest.h>

namespace zarn::control {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodCall;

// Takes a request through both layers and back: request to method call, call to bytes, bytes to
// call, call to request. The checks are EXPECT because gtest's ASSERT macros return without a
// value and so cannot be used in a function that returns one. The refusal text after << is
// evaluated only when the check fails, so a successful decode never reaches that std::get.
Request throughTheWire(const Request &request)
{
    const auto bytes = channel::StandardMethodCodec::encodeMethodCall(encodeRequest(request));
    const auto call = channel::StandardMethodCodec::decodeMethodCall(bytes);
    EXPECT_TRUE(call.ok());
    const auto decoded = decodeRequest(*call.value);
    EXPECT_TRUE(std::holds_alternative<Request>(decoded)) << std::get<std::string>(decoded);
    return std::get<Request>(decoded);
}

TEST(ControlProtocol, EveryRequestReadsBackAsWritten)
{
    // Connect appears in its three forms (default, smart, named location) because each has to stay
    // distinct from the others after the trip.
    const std::vector<Request> requests{ShowWindow{},
                                        GetStatus{},
                                        ListLocations{},
                                        Disconnect{},
                                        Connect{},
                                        Connect{Connect::Target::smart, {}},
                                        Connect{Connect::Target::location, "de-fra-1"},
                                        SetSwitch{Switch::killSwitch, false},
                                        SetSwitch{Switch::startMinimized, true}};
    for (const Request &request : requests)
        EXPECT_EQ(throughTheWire(request), request) << encodeRequest(request).method;
    // Walks the switches() list itself, so a switch added there is covered without a new row here.
    // The expected side is wrapped in Request to compare two values of the same type.
    for (const SwitchInfo &info : switches())
        EXPECT_EQ(throughTheWire(SetSwitch{info.key, true}), Request(SetSwitch{info.key, true})) << info.name;
}

TEST(ControlProtocol, CallsThatCarryNoRequestAreRefusedWithAReason)
{
    // Smart set to false is refused rather than read as a plain connect, and an extra field next
    // to a valid key and value spoils the whole call. The switch value has to be a boolean: the
    // word "on" is something the command line turns into one before sending.
    const std::vector<std::pair<const char *, MethodCall>> cases{
        {"unknown method", {"reboot", {}}},
        {"arguments where none belong", {"status", EncodableMap{{"x", 1}}}},
        {"connect with two targets", {"connect", EncodableMap{{"smart", true}, {"location", "a"}}}},
        {"connect with an empty id", {"connect", EncodableMap{{"location", ""}}}},
        {"connect with smart off", {"connect", EncodableMap{{"smart", false}}}},
        {"connect with a list", {"connect", channel::EncodableList{"a"}}},
        {"set with an unknown key", {"set", EncodableMap{{"key", "volume"}, {"on", true}}}},
        {"set with a text value", {"set", EncodableMap{{"key", "kill-switch"}, {"on", "on"}}}},
        {"set with an extra field", {"set", EncodableMap{{"key", "kill-switch"}, {"on", true}, {"x", 1}}}},
    };
    for (const auto &[name, call] : cases) {
        const auto decoded = decodeRequest(call);
        ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << name;
        EXPECT_FALSE(std::get<std::string>(decoded).empty()) << name;
    }
}

TEST(ControlProtocol, AnswersReadBackAsWrittenAndIncompleteOnesAreRefused)
{
    // The initialisers are positional, so reordering the fields of StatusReport changes what each
    // value here means. 5'000'000'000 does not fit in 32 bits, so a narrower integer anywhere on
    // the way would show up as a mismatch.
    StatusReport connected{"connected", std::nullopt, std::nullopt, true, "de-fra-1",    "Frankfurt",
                           "DE",        "smart",      true,         754,  5'000'000'000, 1024,
                           48};
    // The counterpart with empty strings, zeros and unset optionals: an unset value has to come
    // back unset, not as zero or empty text.
    StatusReport failed{
        "error", std::nullopt, std::string("tun_busy"), true, "", "", "", "fixed", false, std::nullopt, 0,
        0,       std::nullopt};
    for (const StatusReport &report : {connected, failed})
        EXPECT_EQ(decodeStatus(encodeStatus(report)), report);
    const std::vector<LocationEntry> locations{{"a", "Alpha", "DE", 40, true},
                                               {"b", "Beta", "JP", std::nullopt, false}};
    EXPECT_EQ(decodeLocations(encodeLocations(locations)), locations);

    // Starts from a complete encoding and takes out one key, so the missing phase is the only
    // possible reason for the refusal.
    EncodableValue missing = encodeStatus(connected);
    missing.getIf<EncodableMap>()->erase(EncodableValue("phase"));
    EXPECT_FALSE(decodeStatus(missing));
    // A single entry that has an id but none of the other fields is enough to refuse the whole
    // list.
    EXPECT_FALSE(decodeLocations(EncodableValue(channel::EncodableList{EncodableMap{{"id", "a"}}})));
    EXPECT_FALSE(decodeStatus(EncodableValue("connected")));
}

} // namespace
} // namespace zarn::control
