#pragma once

#include "app/core/tunnel/tunnel_options.h"

#include <qcoro/qcorotask.h>

namespace zarn {

class AppContext;
class SettingsController;

// The per-connection tunnel options the settings ask for: bandwidth hints and the network stack.
TunnelOptions tunnelOptions(const SettingsController &settings);

// Starts the tunnel with the user's settings: the selected server, or the smart choice when the
// client picks; ghost, smart or fixed mode. Fails with ApiException (code and message the screens
// understand), or passes a missing host channel on unchanged. Completes normally when a stop
// cancelled it.
QCoro::Task<> startZarnTunnel(AppContext &context);
// Never fails; returns even when the host does not answer (the engine gives up after 2 s).
QCoro::Task<> stopZarnTunnel(AppContext &context);

} // namespace zarn
