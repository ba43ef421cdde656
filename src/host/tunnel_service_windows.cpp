#include "host/tunnel_channels.h"

namespace zarn::host {

// The whole program runs elevated here: the channels are always served in process.
std::unique_ptr<TunnelService> ServeTunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor,
                                                   UiPost uiPost, HelperCommand)
{
    return RegisterTunnelChannels(messenger, supervisor, std::move(uiPost));
}

} // namespace zarn::host
