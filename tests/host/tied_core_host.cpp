// A minimal host for the test that kills a host: starts the core through the tunnel channels
// (so from the serial worker, as the real host does), says so, then waits to be killed.
//   zarn_tied_core_host PROGRAM_DIR DATA_DIR
// Prints "started" or "failed <code>" on one line.
#include "host/tunnel_channels.h"

#include "host_test_support.h"

#include "channel/method_channel.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

int main(int argc, char **argv)
{
    using namespace zarn;
    if (argc != 3)
        return 2;
    host::test::UiQueue ui;
    auto pair = channel::makeMessengerPair(ui.poster());
    host::CoreSupervisor supervisor(host::CorePaths{argv[1], argv[2]});
    auto channels = host::RegisterTunnelChannels(*pair.host, supervisor, ui.poster());
    channel::MethodChannel app(*pair.app, "app.zarn/vpn");

    std::optional<channel::MethodReply> reply;
    app.invokeMethod(
        "start", channel::EncodableMap{{"config", host::test::coreDocument(host::test::freeLoopbackPort())}},
        [&reply](channel::MethodReply answer) { reply = std::move(answer); });
    if (!ui.runUntil([&reply] { return reply.has_value(); }))
        return 3;
    if (reply->isSuccess())
        std::printf("started\n");
    else
        std::printf("failed %s\n", reply->code.c_str());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
