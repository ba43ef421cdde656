// zarn-tunnel-helper: runs the proxy core with root's rights for a window that runs as the user.
//
// It serves the tunnel channels over its standard input and output (frames of stream_messenger.h)
// and nothing else: no arguments, no environment it trusts. It starts only the core that lies in its
// own folder, keeps the core's log in its root-only runtime folder (which it holds locked while it
// lives, so a second helper cannot share it), accepts only documents of the shapes the application
// writes, and stops the core and exits as soon as its input ends, which it does when the window's
// process ends however it ends.
//
// It reads the next message only once the one before has been dealt with: calls run one at a time
// anyway, and what a window sends faster than that waits in the pipe, not in root's memory. When the
// input ends, calls that have not started are dropped, so the stop follows at once.
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "channel/stream_messenger.h"
#include "channel/tunnel_channel_names.h"
#include "channel/watched_messenger.h"
#include "host/core_supervisor.h"
#include "host/serial_worker.h"
#include "host/tunnel_channels.h"
#include "platform/leak_guard.h"
#include "platform/platform.h"
#include "platform/posix/helper_support.h"
#include "platform/posix/pipe_stream.h"

#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace zarn;

constexpr const char *kName = "zarn-tunnel-helper";

int refuse(const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
    return 1;
}

// The channels of a helper that found the runtime folder taken by another one: it runs no core, and
// a start fails with "tun_busy" the way a start whose tunnel interface is taken fails.
struct BusyChannels {
    BusyChannels(channel::BinaryMessenger &messenger, const std::string &why)
        : method(messenger, channel::kTunnelMethodChannel), status(messenger, channel::kTunnelStatusChannel),
          traffic(messenger, channel::kTunnelTrafficChannel)
    {
        status.setStreamHandler(host::KeepSinkIn(statusSink));
        traffic.setStreamHandler(host::KeepSinkIn(trafficSink));
        method.setMethodCallHandler([this, why](const channel::MethodCall &call,
                                                std::unique_ptr<channel::MethodResult> result) {
            if (call.method == "start") {
                emit("connecting", "handshake");
                emit("error", "tun_busy");
                result->error("tun_busy", "Another Zarn VPN window is using the tunnel (" + why + ").");
            } else if (call.method == "stop") {
                result->success();
            } else if (call.method == "ping") {
                result->success(-1);
            } else if (call.method == "coreAlive") {
                result->success(false);
            } else {
                result->notImplemented();
            }
        });
    }

    void emit(const std::string &phase, const std::string &detail)
    {
        if (statusSink)
            statusSink->success(host::StatusEvent(phase, detail));
    }

    channel::MethodChannel method;
    channel::EventChannel status;
    channel::EventChannel traffic;
    std::unique_ptr<channel::EventSink> statusSink;
    std::unique_ptr<channel::EventSink> trafficSink;
};

} // namespace

int main(int argc, char **)
{
    platform::ignoreBrokenPipes();
    if (argc > 1)
        return refuse("takes no arguments; it is started by zarn_vpn");

    const std::filesystem::path installDirectory = host::CoreSupervisor::ExecutableDirectory();
    if (installDirectory.empty())
        return refuse("cannot tell which folder it was started from");
    const std::filesystem::path core = installDirectory / platform::coreExecutableName();
    if (auto fault = platform::installFolderFault(installDirectory, core))
        return refuse(*fault);
    const std::filesystem::path runtimeDirectory = platform::helperRuntimeDirectory();
    if (auto fault = platform::prepareRuntimeDirectory(runtimeDirectory))
        return refuse(*fault);
    std::string busy;
    // A helper whose window has just gone may still be stopping its core: wait for it a moment.
    const std::optional<int> lock = platform::lockDirectory(runtimeDirectory, std::chrono::seconds(5), &busy);
    if (!lock)
        std::fprintf(stderr, "%s: %s; every start is refused\n", kName, busy.c_str());

    // Every channel handler runs on this one thread, as on the window's UI thread.
    host::SerialWorker loop;
    const host::UiPost post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
    channel::StreamMessenger messenger(post, [](std::span<const std::uint8_t> frame) {
        return platform::writeAll(STDOUT_FILENO, frame);
    });
    std::promise<std::string> ended;
    messenger.setClosedHandler([&ended](const std::string &why) { ended.set_value(why); });
    const auto gate = std::make_shared<platform::ReadGate>();
    channel::WatchedMessenger watched(messenger, [gate] { gate->take(); }, [gate] { gate->release(); });

    host::CoreSupervisor supervisor(host::CorePaths{installDirectory, runtimeDirectory});
    std::unique_ptr<host::TunnelChannels> channels;
    std::unique_ptr<BusyChannels> refusing;
    loop.postAndWait([&] {
        if (lock)
            channels = host::RegisterTunnelChannels(watched, supervisor, post,
                                                    host::PrivilegedDocumentCheck(installDirectory),
                                                    platform::applyLeakGuard);
        else
            refusing = std::make_unique<BusyChannels>(watched, busy);
    });

    std::string why;
    {
        platform::PipeReader input(
            STDIN_FILENO,
            [&](std::span<const std::uint8_t> bytes) {
                messenger.receive(bytes);
                // Every message in these bytes has reached its handler (and taken the gate) before
                // the reader looks at the gate again.
                loop.postAndWait([] {});
            },
            [&messenger](const std::string &reason) { messenger.close(reason); }, gate);
        why = ended.get_future().get();
    }
    if (!why.empty())
        std::fprintf(stderr, "%s: the window's stream ended: %s\n", kName, why.c_str());
    // The window is gone: so is its tunnel, and so are the calls it left behind.
    loop.postAndWait([&] {
        if (channels)
            channels->DropQueuedCalls();
        channels.reset();
        refusing.reset();
    });
    if (lock)
        ::close(*lock);
    return 0;
}
