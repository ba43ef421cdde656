/*
 * Records the user's intent in the context's flags before awaiting the tunnel action, so handlers
 * running meanwhile already see it.
 */
#include "app/core/state/user_tunnel.h"

#include "app/core/state/app_context.h"
#include "app/core/tunnel/tunnel_actions.h"

namespace zarn {

QCoro::Task<> userStartTunnel(AppContext &context)
{
    context.userStopped = false;
    co_await startZarnTunnel(context);
}

QCoro::Task<> userStopTunnel(AppContext &context)
{
    context.userStopped = true;
    context.repingAfterStop = true;
    co_await stopZarnTunnel(context);
}

} // namespace zarn
