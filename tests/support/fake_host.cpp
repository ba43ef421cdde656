/*
 * Plays the host end of the tunnel channels: a start call is recorded, announced as connecting and
 * passed to a script that decides the reply, while a stop call is recorded and answered at once.
 * Status events go through one sink that exists only while the application listens; without it
 * they are dropped.
 */
#include "fake_host.h"

namespace zarn::test {

using channel::EncodableMap;
using channel::EncodableValue;

EncodableMap statusEvent(const char *phase, const char *detailKey, const char *detail)
{
    EncodableMap map{{EncodableValue("phase"), EncodableValue(phase)}};
    // `detail` must not be null once a key is given. The arguments "connecting", "stage",
    // "handshake" give phase=connecting and stage=handshake.
    if (detailKey)
        map[EncodableValue(detailKey)] = EncodableValue(detail);
    return map;
}

FakeHost::FakeHost(channel::BinaryMessenger &hostEnd, bool serveMethods)
    : m_method(hostEnd, "app.zarn/vpn"), m_status(hostEnd, "app.zarn/vpn/status"),
      m_traffic(hostEnd, "app.zarn/vpn/traffic")
{
    m_script = [](FakeHost &host, const StartCall &, channel::MethodResult &result) {
        host.sendStatus(statusEvent("connecting", "stage", "encrypting"));
        result.success();
    };
    m_status.setStreamHandler({[this](const EncodableValue &, std::unique_ptr<channel::EventSink> sink) {
                                   m_statusSink = std::move(sink);
                                   return std::optional<channel::StreamError>();
                               },
                               [this](const EncodableValue &) {
                                   m_statusSink.reset();
                                   return std::optional<channel::StreamError>();
                               }});
    m_traffic.setStreamHandler({[](const EncodableValue &, std::unique_ptr<channel::EventSink>) {
                                    return std::optional<channel::StreamError>();
                                },
                                {}});
    if (!serveMethods)
        return;
    m_method.setMethodCallHandler([this](const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result) {
        if (call.method == "start") {
            // A start call must carry a map with config, nodeId and city as strings, config being
            // JSON text.
            const EncodableMap &args = *call.arguments.asMap();
            StartCall start{Json::parse(*args.at(EncodableValue("config")).asString()),
                            *args.at(EncodableValue("nodeId")).asString(), *args.at(EncodableValue("city")).asString()};
            starts.push_back(start);
            sendStatus(statusEvent("connecting", "stage", "handshake"));
            // The script must answer before it returns, because `result` is owned by this call and
            // gone afterwards. With the default script a listening application is sent the stages
            // handshake and encrypting, then success.
            m_script(*this, start, *result);
        } else if (call.method == "stop") {
            ++stops;
            const EncodableValue *guard = call.arguments.find("guard");
            stopGuards.push_back(guard != nullptr && guard->asString() != nullptr ? *guard->asString() : "");
            // An entry that is not a string becomes "?", so a list of "a" and 5 is kept as "a ?".
            std::string opened;
            if (const EncodableValue *open = call.arguments.find("open"); open != nullptr && open->asList())
                for (const EncodableValue &address : *open->asList())
                    opened += (opened.empty() ? "" : " ") + (address.asString() ? *address.asString() : "?");
            // Pushed even when empty, so the same index here and in stopGuards belongs to the same
            // stop.
            stopOpenings.push_back(opened);
            sendStatus(statusEvent("disconnecting"));
            sendStatus(statusEvent("disconnected"));
            result->success();
        }
    });
}

void FakeHost::sendStatus(EncodableValue event)
{
    if (m_statusSink)
        m_statusSink->success(std::move(event));
}

} // namespace zarn::test
