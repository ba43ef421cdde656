// A window to kill hard, for the test that the tunnel helper ends the core when its window dies:
// starts the helper given as the first argument directly (in place of pkexec), starts a core with
// the document given as the second, prints "started" once the helper answered, and waits to be
// killed.
#include "channel/method_channel.h"
#include "channel/stream_messenger.h"
#include "host/serial_worker.h"
#include "platform/posix/pipe_stream.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace zarn;
    if (argc != 3)
        return 2;
    std::string why;
    const auto helper = platform::startPipedChild({argv[1]}, &why);
    if (!helper) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    host::SerialWorker loop;
    channel::StreamMessenger messenger([&loop](std::function<void()> task) { loop.post(std::move(task)); },
                                       [input = helper->input](std::span<const std::uint8_t> frame) {
                                           return platform::writeAll(input, frame);
                                       });
    platform::PipeReader reader(
        helper->output, [&](std::span<const std::uint8_t> bytes) { messenger.receive(bytes); },
        [&](const std::string &reason) { messenger.close(reason); });
    channel::MethodChannel tunnel(messenger, "app.zarn/vpn");
    loop.post([&] {
        tunnel.invokeMethod("start", channel::EncodableMap{{"config", std::string(argv[2])}},
                            [](const channel::MethodReply &reply) {
                                std::puts(reply.isSuccess() ? "started" : "failed");
                                std::fflush(stdout);
                            });
    });
    for (;;)
        ::pause();
}
