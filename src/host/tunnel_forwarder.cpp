/*
 * Passes tunnel calls to a separate helper process once it is ready, and answers them in this
 * process while there is none. onCall queues a call and pump takes the queue in arrival order,
 * picking forward or serveHere by m_link and standing still while a launch is pending. launch and
 * launched move the link from None through Launching to Ready, or back to None on failure;
 * launched, helperEnded and StopCoreAndWait finish with pump so that queued calls go on. Helper
 * owns the process, its pipes and its stream, and its end() fixes the order in which they are
 * taken down.
 */
#include "host/tunnel_forwarder.h"

#include "channel/stream_messenger.h"
#include "channel/tunnel_channel_names.h"
#include "host/core_supervisor.h"
#include "platform/posix/helper_support.h"
#include "platform/posix/pipe_stream.h"

#include <cstdio>
#include <optional>

namespace zarn::host {

using channel::EncodableValue;
using channel::MethodCall;
using channel::MethodReply;
using channel::MethodResult;
using namespace std::chrono_literals;

namespace {

// A helper that reads the end of its input stops its core (400 ms at most) and exits.
constexpr auto kHelperExitWait = 3s;

} // namespace

struct TunnelForwarder::Helper {
    platform::PipedChild child;
    std::unique_ptr<channel::StreamMessenger> messenger;
    std::unique_ptr<platform::PipeReader> reader;
    std::unique_ptr<channel::MethodChannel> method;
    std::unique_ptr<channel::EventChannel> status;
    channel::Subscription listening;

    // endHelper and the task posted by launched call end() themselves and then destroy the Helper,
    // so end() runs twice there and its steps must bear repeating.
    ~Helper() { end(kHelperExitWait); }

    // The reading thread goes first, then the pipes: the helper sees the end of its input.
    bool end(std::chrono::milliseconds limit)
    {
        listening = {};
        // The reader's callbacks refer to *messenger, so the reader has to be gone before
        // messenger is reset below.
        reader.reset();
        const bool exited = platform::closeAndReap(child, limit);
        status.reset();
        method.reset();
        messenger.reset(); // calls still waiting for the helper are answered "not implemented"
        return exited;
    }
};

HelperCommand ElevatedHelperCommand()
{
    // Worked out at each launch, not when the forwarder is built; an empty list makes launch fail
    // without starting a process.
    return [] {
        const std::filesystem::path folder = CoreSupervisor::ExecutableDirectory();
        if (folder.empty())
            return std::vector<std::string>();
        return platform::elevatedHelperCommand(folder / kTunnelHelperName);
    };
}

TunnelForwarder::TunnelForwarder(channel::BinaryMessenger &messenger, UiPost uiPost, HelperCommand command)
    : m_uiPost(std::move(uiPost)), m_command(std::move(command)), m_self(std::make_shared<TunnelForwarder *>(this)),
      m_methodChannel(std::make_unique<channel::MethodChannel>(messenger, channel::kTunnelMethodChannel)),
      m_statusChannel(std::make_unique<channel::EventChannel>(messenger, channel::kTunnelStatusChannel)),
      m_trafficChannel(std::make_unique<channel::EventChannel>(messenger, channel::kTunnelTrafficChannel))
{
    m_methodChannel->setMethodCallHandler([this](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        onCall(call, std::move(result));
    });
    m_statusChannel->setStreamHandler(KeepSinkIn(m_statusSink));
    m_trafficChannel->setStreamHandler(KeepSinkIn(m_trafficSink)); // silent, as in process
}

TunnelForwarder::~TunnelForwarder()
{
    m_closing = true; // no launch from here on
    // As in process: calls that have no answer yet are answered "not implemented" (results that
    // go unanswered do that), those with the helper when its stream goes.
    m_launchingStart.reset();
    m_waiting.clear();
    StopCoreAndWait();
    m_self.reset();
    // Left to themselves the members would go in reverse order of declaration, channels before
    // sinks; these resets release the sinks first.
    m_trafficSink.reset();
    m_statusSink.reset();
    m_trafficChannel.reset();
    m_statusChannel.reset();
    m_methodChannel.reset();
}

void TunnelForwarder::StopCoreAndWait()
{
    // The link is set to None before the helper ends: endHelper does nothing in another state, and
    // launched and helperEnded return early on None, so callbacks of the ending helper change
    // nothing.
    const Link was = m_link;
    m_link = Link::None;
    if (m_helper) {
        endHelper(kHelperExitWait);
    }
    if (was == Link::Launching && m_launchingStart) {
        const std::unique_ptr<Call> start = std::move(m_launchingStart);
        AnswerWith(*start->result,
                   MethodReply::error("need_admin", std::string(MessageForCode("need_admin"))));
    }
    // Calls that queued up behind a launch are now served as with no helper; a valid start among
    // them launches one again.
    pump();
}

void TunnelForwarder::onCall(const MethodCall &call, std::unique_ptr<MethodResult> result)
{
    m_waiting.push_back(Call{call, std::shared_ptr<MethodResult>(std::move(result))});
    pump();
}

void TunnelForwarder::pump()
{
    // With a valid start, a ping and a stop queued and no helper, the start sets Launching and the
    // loop ends with the other two still queued; launched runs pump again.
    while (m_link != Link::Launching && !m_waiting.empty()) {
        Call next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (m_link == Link::Ready)
            forward(std::move(next));
        else
            serveHere(std::move(next));
    }
}

void TunnelForwarder::forward(Call call)
{
    // The reply handler shares ownership of the result, because call itself is gone by the time
    // the helper answers.
    m_helper->method->invokeMethod(call.call.method, call.call.arguments,
                                   [result = call.result](MethodReply reply) { AnswerWith(*result, reply); });
}

void TunnelForwarder::serveHere(Call call)
{
    const std::string &method = call.call.method;
    if (method == "start") {
        // Checked before launching, so bad arguments are answered without starting a helper or
        // asking for a password.
        if (auto fault = StartArgumentsFault(call.call.arguments))
            AnswerWith(*call.result, *fault);
        else
            launch(std::move(call));
    } else if (method == "stop") {
        // A block an earlier run left is the helper's to lift: worth starting it for.
        const EncodableValue *guard = call.call.arguments.find("guard");
        if (guard != nullptr && guard->asString() != nullptr && *guard->asString() == "release") {
            launch(std::move(call));
            return;
        }
        emitStatus("disconnecting");
        emitStatus("disconnected");
        call.result->success();
    } else if (method == "ping") {
        call.result->success(-1);
    } else if (method == "coreAlive") {
        call.result->success(false);
    } else {
        call.result->notImplemented();
    }
}

void TunnelForwarder::launch(Call start)
{
    m_link = Link::Launching;
    m_launchingStart = std::make_unique<Call>(std::move(start));
    // While closing, the empty command leads into the same failure path as a missing one, so no
    // process is started.
    const std::vector<std::string> command = m_closing ? std::vector<std::string>() : m_command();
    std::string why = command.empty() ? "no way to start the tunnel helper with root's rights" : "";
    std::optional<platform::PipedChild> child;
    if (!command.empty())
        child = platform::startPipedChild(command, &why);
    if (!child) {
        std::fprintf(stderr, "zarn_vpn: %s\n", why.c_str());
        // Posted, not called: launch may have been called from pump's loop, and launched runs pump
        // itself. That loop first stops on Launching.
        onUi([this] { launched(false); });
        return;
    }

    m_helper = std::make_unique<Helper>();
    m_helper->child = *child;
    const int input = child->input;
    m_helper->messenger = std::make_unique<channel::StreamMessenger>(
        m_uiPost, [input](std::span<const std::uint8_t> frame) { return platform::writeAll(input, frame); });
    m_helper->messenger->setClosedHandler([this, helper = m_helper.get()](const std::string &reason) {
        if (!reason.empty())
            std::fprintf(stderr, "zarn_vpn: the tunnel helper's stream ended: %s\n", reason.c_str());
        // The pointer serves only as an identity: helperEnded compares it with m_helper and does
        // not follow it, since the helper may be gone by then.
        onUi([this, helper] { helperEnded(helper); });
    });
    channel::StreamMessenger &messenger = *m_helper->messenger;
    m_helper->reader = std::make_unique<platform::PipeReader>(
        child->output, [&messenger](std::span<const std::uint8_t> bytes) { messenger.receive(bytes); },
        [&messenger](const std::string &reason) { messenger.close(reason); });
    m_helper->method = std::make_unique<channel::MethodChannel>(messenger, channel::kTunnelMethodChannel);
    // The helper answers once it runs: pkexec may first wait for the user's password, and ends
    // without starting it when the user declines or is not allowed.
    m_helper->method->invokeMethod("ping", {}, [this](MethodReply reply) { launched(reply.isSuccess()); });
}

void TunnelForwarder::launched(bool ok)
{
    // StopCoreAndWait may have ended this launch and answered its call already; a late ping answer
    // must not do so again.
    if (m_link != Link::Launching || !m_launchingStart)
        return;
    std::unique_ptr<Call> start = std::move(m_launchingStart);
    if (ok) {
        m_link = Link::Ready;
        // Listening begins before the call is forwarded, so that the first status events of a
        // start find a listener.
        m_helper->status = std::make_unique<channel::EventChannel>(*m_helper->messenger, channel::kTunnelStatusChannel);
        m_helper->listening = m_helper->status->listen({}, [this](const EncodableValue &event) {
            if (m_statusSink)
                m_statusSink->success(event);
        });
        // Sent before pump forwards the queue, which keeps the call that caused the launch ahead
        // of those that came after it.
        forward(std::move(*start));
    } else {
        m_link = Link::None;
        // Not inside the helper stream's own callback: ended on the next turn.
        if (m_helper)
            m_uiPost([dying = std::shared_ptr<Helper>(std::move(m_helper))] { dying->end(kHelperExitWait); });
        // A stop that was to lift a block gets only the error reply, as no connection attempt was
        // under way to report on.
        if (start->call.method == "start") {
            emitStatus("connecting", "handshake");
            emitStatus("error", "need_admin");
        }
        AnswerWith(*start->result, MethodReply::error("need_admin", std::string(MessageForCode("need_admin"))));
    }
    pump();
}

void TunnelForwarder::helperEnded(const Helper *helper)
{
    if (m_helper.get() != helper || m_link != Link::Ready)
        return; // a helper that never got ready is ended where that was found
    m_link = Link::None;
    endHelper(kHelperExitWait);
    pump();
}

void TunnelForwarder::endHelper(std::chrono::milliseconds limit)
{
    if (!m_helper || m_link != Link::None)
        return;
    // Taken out of m_helper first, so a helperEnded task that runs later no longer matches this
    // helper.
    const std::unique_ptr<Helper> helper = std::move(m_helper);
    if (!helper->end(limit))
        std::fprintf(stderr, "zarn_vpn: the tunnel helper did not exit within %lld ms\n",
                     static_cast<long long>(limit.count()));
}

void TunnelForwarder::emitStatus(const std::string &phase, const std::string &detail)
{
    if (m_statusSink)
        m_statusSink->success(StatusEvent(phase, detail));
}

void TunnelForwarder::onUi(std::function<void()> task)
{
    // The weak pointer is just a sign of life. Testing it once is enough because the destructor
    // and these tasks both run on the UI thread.
    m_uiPost([self = std::weak_ptr<TunnelForwarder *>(m_self), task = std::move(task)] {
        if (self.lock())
            task();
    });
}

} // namespace zarn::host
