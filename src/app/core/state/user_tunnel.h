// The tunnel started and stopped because the user asked: the connect button, the command line.
#pragma once

#include <qcoro/qcorotask.h>

namespace zarn {

class AppContext;

// Clears the user's stop (an automatic connect may follow again), then starts the tunnel as
// startZarnTunnel does, failures included.
QCoro::Task<> userStartTunnel(AppContext &context);
// Marks the stop as the user's (no automatic connect follows; the fleet is pinged again once the
// tunnel is down), then stops the tunnel. Never fails.
QCoro::Task<> userStopTunnel(AppContext &context);

} // namespace zarn
