// The host's side of the tunnel channels, scripted by a test.
#pragma once

#include "app/core/json.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn::test {

struct StartCall {
    Json document;
    std::string nodeId;
    std::string city;
    std::string secret() const { return document["experimental"]["clash_api"]["secret"].get<std::string>(); }
};

class FakeHost {
public:
    using StartScript = std::function<void(FakeHost &host, const StartCall &call, channel::MethodResult &result)>;

    // serveMethods false: the host implements no tunnel method at all.
    explicit FakeHost(channel::BinaryMessenger &hostEnd, bool serveMethods = true);

    // Default script: the host's own stage events, then success.
    void onStart(StartScript script) { m_script = std::move(script); }
    void sendStatus(channel::EncodableValue event);

    std::vector<StartCall> starts;
    int stops = 0;
    // What each stop said about the leak guard: "blocked" to keep the machine blocked, else "".
    std::vector<std::string> stopGuards;
    // The addresses each stop opened in the block (its "open" list), joined by spaces.
    std::vector<std::string> stopOpenings;

private:
    channel::MethodChannel m_method;
    channel::EventChannel m_status;
    channel::EventChannel m_traffic;
    std::unique_ptr<channel::EventSink> m_statusSink;
    StartScript m_script;
};

channel::EncodableMap statusEvent(const char *phase, const char *detailKey = nullptr, const char *detail = nullptr);

} // namespace zarn::test
