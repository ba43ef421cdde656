#include "host/tunnel_channels.h"
#include "channel/tunnel_channel_names.h"
#include "coredoc/core_names.h"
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

namespace {
// A stop's openings: the check host's addresses and a sign-in page's, a few of each family.
constexpr std::size_t kMostOpenings = 16;
} // namespace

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
                               DocumentCheck documentCheck, LeakGuard leakGuard)
    : m_supervisor(supervisor), m_uiPost(std::move(uiPost)), m_documentCheck(std::move(documentCheck)),
      m_leakGuard(std::move(leakGuard)), m_self(std::make_shared<TunnelChannels *>(this)),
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
        stop(call.arguments, id);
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
    CheckedDocument checked;
    checked.document = document;
    if (m_documentCheck) {
        checked = m_documentCheck(document);
        if (checked.fault) {
            postReply(id, MethodReply::error("bad_args", "config not accepted: " + *checked.fault));
            return;
        }
    }

    postStatus("connecting", "handshake");
    // With the kill switch the guard is in place before the core runs, and holds whatever it does.
    if (!guard(checked.killSwitch ? platform::GuardState::connecting : platform::GuardState::off, checked.endpoints) &&
        checked.killSwitch) {
        postStatus("error", "tunnel");
        postReply(id, MethodReply::error("tunnel", "Could not set up the kill switch."));
        return;
    }
    const CoreResult result = m_supervisor.StartCore(checked.document);
    if (result.success) {
        if (checked.killSwitch)
            guard(platform::GuardState::connected);
        postStatus("connecting", "encrypting");
        postReply(id, MethodReply::success());
    } else {
        if (checked.killSwitch)
            guard(platform::GuardState::blocked);
        postStatus("error", result.code);
        postReply(id, MethodReply::error(result.code, result.message));
    }
}

void TunnelChannels::stop(const EncodableValue &arguments, std::uint64_t id)
{
    const EncodableValue *hold = arguments.find("guard");
    const bool keepBlocked = hold != nullptr && hold->asString() != nullptr && *hold->asString() == "blocked";
    std::vector<std::string> openings;
    if (const EncodableValue *open = arguments.find("open"); keepBlocked && open != nullptr && open->asList()) {
        // A handful at most: the check host's and a sign-in page's addresses. What is not an address
        // literal is refused by the guard, and the block stays without any opening.
        for (const EncodableValue &address : *open->asList())
            if (address.asString() != nullptr && openings.size() < kMostOpenings)
                openings.push_back(*address.asString());
    }
    postStatus("disconnecting");
    // Blocked first, with its openings in the same transaction: a guard that let the core's traffic
    // through must not outlive the core's routes. Openings that cannot be applied leave a plain block.
    auto block = [this](std::vector<std::string> opened) {
        if (!guard(platform::GuardState::blocked, {}, std::move(opened)))
            guard(platform::GuardState::blocked);
    };
    const bool guarded = m_guardState && *m_guardState != platform::GuardState::off;
    if (guarded)
        block(openings); // none unless the stop keeps the block
    m_supervisor.StopCore();
    if (!keepBlocked)
        guard(platform::GuardState::off);
    else if (!guarded && !openings.empty())
        block(std::move(openings));
    postStatus("disconnected");
    postReply(id, MethodReply::success());
    // Off the caller's clock: a core that had to be killed is waited for before the next call runs.
    m_supervisor.FinishStopping();
}

bool TunnelChannels::guard(platform::GuardState state, const std::vector<platform::GuardEndpoint> &endpoints,
                           std::vector<std::string> webOpenings)
{
    if (!m_leakGuard)
        return true;
    // Endpoints differ from one candidate to the next; the other states are the same each time.
    if (m_guardState == state && state != platform::GuardState::connecting && webOpenings == m_webOpenings)
        return true;
    platform::GuardPolicy policy;
    policy.state = state;
    policy.webOpenings = webOpenings;
    if (state == platform::GuardState::connecting)
        policy.endpoints = endpoints;
    policy.tunnelInterface = coredoc::kTunnelInterface;
    policy.coreExecutable = m_supervisor.CoreExecutable();
    std::string why;
    if (!m_leakGuard(policy, &why)) {
        std::fprintf(stderr, "%s: %s\n", platform::executablePath().stem().string().c_str(), why.c_str());
        return false;
    }
    m_guardState = state;
    m_webOpenings = std::move(webOpenings);
    return true;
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
        CheckedDocument checked = CheckCoreDocument(document, installDirectory, platform::coreRoutingMark());
        if (checked.fault)
            std::fprintf(stderr, "%s: refused a tunnel document: %s\n", program.c_str(), checked.fault->c_str());
        return checked;
    };
}

std::unique_ptr<TunnelChannels> RegisterTunnelChannels(channel::BinaryMessenger &messenger,
                                                       CoreSupervisor &supervisor, UiPost uiPost,
                                                       DocumentCheck documentCheck, LeakGuard leakGuard)
{
    return std::make_unique<TunnelChannels>(messenger, supervisor, std::move(uiPost), std::move(documentCheck),
                                            std::move(leakGuard));
}

} // namespace zarn::host
