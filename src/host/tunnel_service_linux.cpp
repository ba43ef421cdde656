/*
 * Chooses who serves the tunnel channels: this process, with the document check and leak guard
 * handed over, or a forwarder to an elevated helper.
 */
#include "host/tunnel_channels.h"
#include "host/tunnel_forwarder.h"
#include "platform/leak_guard.h"
#include "platform/posix/helper_support.h"

namespace zarn::host {

std::unique_ptr<TunnelService> ServeTunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor,
                                                   UiPost uiPost, HelperCommand helperCommand)
{
    if (!helperCommand && platform::canRunCoreInProcess())
        return RegisterTunnelChannels(messenger, supervisor, std::move(uiPost),
                                      PrivilegedDocumentCheck(supervisor.CoreExecutable().parent_path()),
                                      platform::applyLeakGuard);
    // On this path `supervisor` goes unused: the forwarder gets the messenger, the UI post and a
    // command.
    return std::make_unique<TunnelForwarder>(messenger, std::move(uiPost),
                                             helperCommand ? std::move(helperCommand) : ElevatedHelperCommand());
}

} // namespace zarn::host
