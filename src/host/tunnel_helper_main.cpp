// zarn-tunnel-helper: runs the proxy core with root's rights for a window that runs as the user.
//
// It serves the tunnel channels over its standard input and output (frames of stream_messenger.h)
// and nothing else: no arguments, no environment it trusts. It starts only the core that lies in its
// own folder, keeps the core's document and log in its root-only runtime folder, accepts only
// documents of the shapes the application writes, and stops the core and exits as soon as its input
// ends, which it does when the window's process ends however it ends.
#include "channel/stream_messenger.h"
#include "host/core_supervisor.h"
#include "host/helper_document_check.h"
#include "host/serial_worker.h"
#include "host/tunnel_channels.h"
#include "platform/platform.h"
#include "platform/posix/helper_support.h"
#include "platform/posix/pipe_stream.h"

#include <cstdio>
#include <future>
#include <string>

namespace {

constexpr const char *kName = "zarn-tunnel-helper";

int refuse(const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", kName, why.c_str());
    return 1;
}

} // namespace

int main(int argc, char **)
{
    using namespace zarn;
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

    // Every channel handler runs on this one thread, as on the window's UI thread.
    host::SerialWorker loop;
    const host::UiPost post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
    channel::StreamMessenger messenger(post, [](std::span<const std::uint8_t> frame) {
        return platform::writeAll(STDOUT_FILENO, frame);
    });
    std::promise<std::string> ended;
    messenger.setClosedHandler([&ended](const std::string &why) { ended.set_value(why); });

    host::CoreSupervisor supervisor(host::CorePaths{installDirectory, runtimeDirectory});
    const host::DocumentCheck check = [installDirectory](const std::string &document) {
        auto fault = host::HelperDocumentFault(document, installDirectory);
        if (fault)
            std::fprintf(stderr, "%s: refused a tunnel document: %s\n", kName, fault->c_str());
        return fault;
    };
    std::unique_ptr<host::TunnelChannels> channels;
    loop.postAndWait([&] { channels = host::RegisterTunnelChannels(messenger, supervisor, post, check); });

    std::string why;
    {
        platform::PipeReader input(
            STDIN_FILENO, [&messenger](std::span<const std::uint8_t> bytes) { messenger.receive(bytes); },
            [&messenger](const std::string &reason) { messenger.close(reason); });
        why = ended.get_future().get();
    }
    if (!why.empty())
        std::fprintf(stderr, "%s: the window's stream ended: %s\n", kName, why.c_str());
    // The window is gone: so is its tunnel.
    loop.postAndWait([&] { channels.reset(); });
    return 0;
}
