#include "host/tunnel_channels.h"
#include "platform/leak_guard.h"

namespace zarn::host {

// The whole program runs elevated here: the channels are always served in process.
std::unique_ptr<TunnelService> ServeTunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor,
                                                   UiPost uiPost, HelperCommand)
{
    // Elevated: the window's documents get the same check as the Linux helper gives them.
    return RegisterTunnelChannels(messenger, supervisor, std::move(uiPost),
                                  PrivilegedDocumentCheck(supervisor.CoreExecutable().parent_path()),
                                  platform::applyLeakGuard);
}

} // namespace zarn::host
