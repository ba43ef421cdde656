// The host's side of the tunnel channels: the method channel "app.zarn/vpn" (start, stop, ping,
// coreAlive) and the event channels "app.zarn/vpn/status" and "app.zarn/vpn/traffic".
//
// Threads: the messenger's thread is the UI thread. Every call, with its argument checks, is
// queued in arrival order on one serial worker, which runs the blocking core operations; events and
// replies go back to the UI thread through UiPost in the order the protocol gives:
//   start: "connecting/handshake", StartCore, "connecting/encrypting" or "error", then the reply;
//   stop:  "disconnecting", StopCore, "disconnected", then the reply; then, before the next call,
//          the wait for a core that had to be killed (FinishStopping).
// Sinks and method results are touched on the UI thread only.
#pragma once

#include "channel/binary_messenger.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "host/core_supervisor.h"
#include "host/document_check.h"
#include "host/serial_worker.h"
#include "host/tunnel_service.h"
#include "platform/leak_guard.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zarn::host {

// Looks at a document before it is started: the document to start (written anew from what was
// checked) or the reason it is refused. Runs on the worker. A refused document is answered
// "bad_args" without status events, like other bad arguments.
using DocumentCheck = std::function<CheckedDocument(const std::string &document)>;

// Puts the leak guard's policy in place (platform::applyLeakGuard in the programs; a recorder in
// tests). Runs on the worker. Empty: no guard, the core's own strict route is all there is.
using LeakGuard = std::function<bool(const platform::GuardPolicy &policy, std::string *why)>;

// The check of the side that runs the core with our rights (CheckCoreDocument against the folder the
// core lies in); a refusal is also written as one line on standard error.
DocumentCheck PrivilegedDocumentCheck(std::filesystem::path installDirectory);

class TunnelChannels final : public TunnelService {
public:
    // Creates the three channels on `messenger` and installs their handlers. The messenger, the
    // supervisor and whatever runs uiPost's tasks must outlive this object.
    //
    // With a leak guard and a document whose kill switch is on, the guard holds from the start on:
    // "connecting" (the core may reach only its relays) while the core starts, "connected" once it
    // runs, "blocked" when it did not start, and through a stop whose arguments say
    // {"guard": "blocked"} (the user still wants the tunnel); such a stop may add {"open": [address, …]},
    // IP literals any program may then reach over HTTP and HTTPS while the block holds (the look for a
    // network's sign-in page, and the page). Any other stop (also {"guard": "release"},
    // which the window sends at start to lift a block an earlier run left), or a start without the
    // kill switch, takes it off. The guard is left as it is when this object goes: a window that
    // dies without a stop leaves the machine blocked until the next call says otherwise.
    TunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor, UiPost uiPost,
                   DocumentCheck documentCheck = {}, LeakGuard leakGuard = {});
    // Stops the core on the worker and waits, ends the worker, then releases the traffic sink, the
    // status sink, the traffic channel, the status channel and the method channel, in that order.
    // Calls still waiting for their reply are answered "not implemented". UI thread only.
    ~TunnelChannels() override;
    TunnelChannels(const TunnelChannels &) = delete;
    TunnelChannels &operator=(const TunnelChannels &) = delete;

    // The method handler of "app.zarn/vpn"; returns at once, the reply comes later. UI thread only.
    void HandleTunnelCall(const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result);
    // Sends {phase, stage or code} to the status listener; nothing when nobody listens. UI thread only.
    void EmitStatus(const std::string &phase, const std::string &detail = {});
    // Window teardown: queues a StopCore behind every earlier call and blocks until it ran and the
    // core is gone.
    void StopCoreAndWait() override;
    // The caller has gone: calls not started yet are dropped (answered "not implemented" when this
    // object goes), so the stop that follows comes right after the call that is running. UI thread.
    void DropQueuedCalls();

private:
    // Worker side: the work of one call; `id` names its result, kept on the UI thread.
    void runCall(const channel::MethodCall &call, std::uint64_t id);
    void start(const channel::EncodableValue &arguments, std::uint64_t id);
    void stop(const channel::EncodableValue &arguments, std::uint64_t id);
    // Worker side: moves the guard to `state`; false (and one line on standard error) when it could
    // not. Without a guard, always true.
    bool guard(platform::GuardState state, const std::vector<platform::GuardEndpoint> &endpoints = {},
               std::vector<std::string> webOpenings = {});
    // Queues a task for the UI thread that runs only while this object exists.
    void onUi(std::function<void()> task);
    void postStatus(std::string phase, std::string detail = {});
    void postReply(std::uint64_t id, channel::MethodReply reply);

    CoreSupervisor &m_supervisor;
    UiPost m_uiPost;
    DocumentCheck m_documentCheck;
    LeakGuard m_leakGuard;
    // Worker only: what the guard was last set to. Unknown at first (an earlier run may have left
    // one), so the first call that decides sets it whatever it is.
    std::optional<platform::GuardState> m_guardState;
    std::vector<std::string> m_webOpenings; // of the state in place
    // Tasks queued for the UI thread hold this weakly: once it is gone they do nothing.
    std::shared_ptr<TunnelChannels *> m_self;

    // UI thread only.
    std::map<std::uint64_t, std::unique_ptr<channel::MethodResult>> m_pending;
    std::uint64_t m_nextId = 1;
    std::unique_ptr<channel::MethodChannel> m_methodChannel;
    std::unique_ptr<channel::EventChannel> m_statusChannel;
    std::unique_ptr<channel::EventChannel> m_trafficChannel;
    std::unique_ptr<channel::EventSink> m_statusSink;
    std::unique_ptr<channel::EventSink> m_trafficSink;

    SerialWorker m_worker; // last: ends (and so stops using the members above) first
};

// Creates the tunnel channels on the messenger with their handlers bound to the supervisor.
std::unique_ptr<TunnelChannels> RegisterTunnelChannels(channel::BinaryMessenger &messenger,
                                                       CoreSupervisor &supervisor, UiPost uiPost,
                                                       DocumentCheck documentCheck = {}, LeakGuard leakGuard = {});

} // namespace zarn::host
