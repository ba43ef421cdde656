#include "host/tunnel_channels.h"
#include "channel/tunnel_channel_names.h"
#include "platform/platform.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace zarn::host {

using channel::EncodableMap;
using channel::EncodableValue;
using channel::EventSink;
using channel::MethodCall;
using channel::MethodReply;
using channel::MethodResult;
using channel::StreamError;


void AnswerWith(MethodResult &result, const MethodReply &reply)
{
    switch (reply.kind) {
    case MethodReply::Kind::Success:
        result.success(reply.value);
        break;
    case MethodReply::Kind::Error:
        result.error(reply.code, reply.message, reply.details);
        break;
    case MethodReply::Kind::NotImplemented:
        result.notImplemented();
        break;
    }
}

channel::StreamHandler KeepSinkIn(std::unique_ptr<EventSink> &sink)
{
    return channel::StreamHandler{
        [&sink](const EncodableValue &, std::unique_ptr<EventSink> events) -> std::optional<StreamError> {
            sink = std::move(events);
            return std::nullopt;
        },
        [&sink](const EncodableValue &) -> std::optional<StreamError> {
            sink.reset();
            return std::nullopt;
        }};
}

EncodableMap StatusEvent(const std::string &phase, const std::string &detail)
{
    EncodableMap event{{"phase", phase}};
    if (!detail.empty())
        event.emplace(phase == "error" ? "code" : "stage", detail);
    return event;
}

std::optional<MethodReply> StartArgumentsFault(const EncodableValue &arguments)
{
    if (arguments.asMap() == nullptr)
        return MethodReply::error("bad_args", "start requires a map");
    const EncodableValue *config = arguments.find("config");
    const std::string *document = config != nullptr ? config->asString() : nullptr;
    if (document == nullptr || document->empty())
        return MethodReply::error("bad_args", "missing config");
    return std::nullopt;
}

TunnelChannels::TunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor, UiPost uiPost,
                               DocumentCheck documentCheck)
    : m_supervisor(supervisor), m_uiPost(std::move(uiPost)), m_documentCheck(std::move(documentCheck)), m_self(std::make_shared<TunnelChannels *>(this)),
      m_methodChannel(std::make_unique<channel::MethodChannel>(messenger, channel::kTunnelMethodChannel)),
      m_statusChannel(std::make_unique<channel::EventChannel>(messenger, channel::kTunnelStatusChannel)),
      m_trafficChannel(std::make_unique<channel::EventChannel>(messenger, channel::kTunnelTrafficChannel))
{
    m_methodChannel->setMethodCallHandler(
        [this](const MethodCall &call, std::unique_ptr<MethodResult> result) {
            HandleTunnelCall(call, std::move(result));
        });
    m_statusChannel->setStreamHandler(KeepSinkIn(m_statusSink));
    // Throughput comes from the core's own controller: this stream is accepted but stays silent.
    m_trafficChannel->setStreamHandler(KeepSinkIn(m_trafficSink));
}

TunnelChannels::~TunnelChannels()
{
    StopCoreAndWait();
    // The worker is idle now and nothing posts to it any more. Replies still queued for the UI
    // thread find no object and do nothing; their callers get "not implemented" from here.
    m_self.reset();
    while (!m_pending.empty()) // oldest first, so these answers keep the arrival order too
        m_pending.erase(m_pending.begin());
    m_trafficSink.reset();
    m_statusSink.reset();
    m_trafficChannel.reset();
    m_statusChannel.reset();
    m_methodChannel.reset();
}

void TunnelChannels::HandleTunnelCall(const MethodCall &call, std::unique_ptr<MethodResult> result)
{
    // The result stays here: answered (or destroyed) on the UI thread only.
    const std::uint64_t id = m_nextId++;
    m_pending.emplace(id, std::move(result));
    m_worker.post([this, call, id] { runCall(call, id); });
}

void TunnelChannels::EmitStatus(const std::string &phase, const std::string &detail)
{
    if (m_statusSink)
        m_statusSink->success(StatusEvent(phase, detail));
}

void TunnelChannels::StopCoreAndWait()
{
    m_worker.postAndWait([this] {
        m_supervisor.StopCore();
        m_supervisor.FinishStopping();
    });
}

void TunnelChannels::DropQueuedCalls()
{
    m_worker.dropQueued();
}

void TunnelChannels::runCall(const MethodCall &call, std::uint64_t id)
{
    if (call.method == "start")
        start(call.arguments, id);
    else if (call.method == "stop")
        stop(id);
    else if (call.method == "ping")
        postReply(id, MethodReply::success(-1));
    else if (call.method == "coreAlive")
        postReply(id, MethodReply::success(m_supervisor.CoreAlive()));
    else
        postReply(id, MethodReply::notImplemented());
}

void TunnelChannels::start(const EncodableValue &arguments, std::uint64_t id)
{
    if (auto fault = StartArgumentsFault(arguments)) {
        postReply(id, std::move(*fault));
        return;
    }
    const std::string &document = *arguments.find("config")->asString();
    CheckedDocument checked{document, std::nullopt};
    if (m_documentCheck) {
        checked = m_documentCheck(document);
        if (checked.fault) {
            postReply(id, MethodReply::error("bad_args", "config not accepted: " + *checked.fault));
            return;
        }
    }

    postStatus("connecting", "handshake");
    const CoreResult result = m_supervisor.StartCore(checked.document);
    if (result.success) {
        postStatus("connecting", "encrypting");
        postReply(id, MethodReply::success());
    } else {
        postStatus("error", result.code);
        postReply(id, MethodReply::error(result.code, result.message));
    }
}

void TunnelChannels::stop(std::uint64_t id)
{
    postStatus("disconnecting");
    m_supervisor.StopCore();
    postStatus("disconnected");
    postReply(id, MethodReply::success());
    // Off the caller's clock: a core that had to be killed is waited for before the next call runs.
    m_supervisor.FinishStopping();
}

void TunnelChannels::onUi(std::function<void()> task)
{
    m_uiPost([self = std::weak_ptr<TunnelChannels *>(m_self), task = std::move(task)] {
        if (self.lock())
            task();
    });
}

void TunnelChannels::postStatus(std::string phase, std::string detail)
{
    onUi([this, phase = std::move(phase), detail = std::move(detail)] { EmitStatus(phase, detail); });
}

void TunnelChannels::postReply(std::uint64_t id, MethodReply reply)
{
    onUi([this, id, reply = std::move(reply)] {
        const auto found = m_pending.find(id);
        if (found == m_pending.end())
            return;
        const std::unique_ptr<MethodResult> result = std::move(found->second);
        m_pending.erase(found);
        AnswerWith(*result, reply);
    });
}

DocumentCheck PrivilegedDocumentCheck(std::filesystem::path installDirectory)
{
    // The program's own name: the helper and the elevated window both run this.
    std::string program = platform::executablePath().stem().string();
    return [installDirectory = std::move(installDirectory), program = std::move(program)](const std::string &document) {
        CheckedDocument checked = CheckCoreDocument(document, installDirectory);
        if (checked.fault)
            std::fprintf(stderr, "%s: refused a tunnel document: %s\n", program.c_str(), checked.fault->c_str());
        return checked;
    };
}

std::unique_ptr<TunnelChannels> RegisterTunnelChannels(channel::BinaryMessenger &messenger,
                                                       CoreSupervisor &supervisor, UiPost uiPost,
                                                       DocumentCheck documentCheck)
{
    return std::make_unique<TunnelChannels>(messenger, supervisor, std::move(uiPost), std::move(documentCheck));
}

} // namespace zarn::host
