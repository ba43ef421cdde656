// The window's side of the tunnel channels on Linux when this process may not run the core itself:
// the calls go to zarn-tunnel-helper, a small program that runs with root's rights and serves the
// same three channels over its standard input and output.
//
// The helper is started on the first `start` (through pkexec, which may ask for a password) and
// asked a `ping` to see that it runs; until it answers, calls wait in arrival order. A start whose
// helper cannot be started, or that the user declined, fails with "need_admin" (the "handshake"
// event, the "error" event, then the reply, as a start that lacks rights does in process), and the
// next start tries again. While no helper runs, `stop`, `ping` and `coreAlive` are answered here as
// the helper would answer them with no core. Status events of the helper reach this side's listener.
// When the helper ends, calls still waiting for it are answered "not implemented" and the next start
// launches it again. When this process ends in any way, the helper reads the end of its input,
// stops the core and exits.
//
// Threads: everything runs on the UI thread (the messenger's), except the helper stream's reading
// thread, which only posts.
#pragma once

#include "channel/binary_messenger.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "host/tunnel_channels.h"
#include "host/tunnel_service.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn::host {

// pkexec with the helper that lies beside this program, both as absolute paths; empty when the
// system has no pkexec (the start then fails with "need_admin").
HelperCommand ElevatedHelperCommand();

// The helper program's name, beside zarn_vpn.
inline constexpr const char *kTunnelHelperName = "zarn-tunnel-helper";

class TunnelForwarder final : public TunnelService {
public:
    TunnelForwarder(channel::BinaryMessenger &messenger, UiPost uiPost, HelperCommand command);
    // Ends the helper (and with it the core), then releases the channels. Calls not answered yet
    // are answered "not implemented".
    ~TunnelForwarder() override;
    TunnelForwarder(const TunnelForwarder &) = delete;
    TunnelForwarder &operator=(const TunnelForwarder &) = delete;

    // Ends the helper and waits until it has stopped the core and exited (at most a few seconds).
    // Later calls are answered as with no helper; a later start launches one again.
    void StopCoreAndWait() override;

private:
    struct Call {
        channel::MethodCall call;
        std::shared_ptr<channel::MethodResult> result;
    };
    struct Helper;
    enum class Link { None, Launching, Ready };

    void onCall(const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result);
    void pump();
    void forward(Call call);
    void serveHere(Call call);
    void launch(Call start);
    void launched(bool ok);
    void helperEnded(const Helper *helper);
    // Ends the helper, waiting up to `limit` for it to exit.
    void endHelper(std::chrono::milliseconds limit);
    void emitStatus(const std::string &phase, const std::string &detail = {});
    void onUi(std::function<void()> task);

    UiPost m_uiPost;
    HelperCommand m_command;
    std::shared_ptr<TunnelForwarder *> m_self; // tasks posted to the UI thread hold it weakly
    Link m_link = Link::None;
    bool m_closing = false;
    std::unique_ptr<Helper> m_helper;
    // The call that needs the helper while it is being started: a start, or a stop that lifts a block
    // an earlier run left.
    std::unique_ptr<Call> m_launchingStart;
    std::deque<Call> m_waiting;
    std::unique_ptr<channel::EventSink> m_statusSink;
    std::unique_ptr<channel::EventSink> m_trafficSink;
    std::unique_ptr<channel::MethodChannel> m_methodChannel;
    std::unique_ptr<channel::EventChannel> m_statusChannel;
    std::unique_ptr<channel::EventChannel> m_trafficChannel;
};

} // namespace zarn::host
