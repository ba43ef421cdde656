/*
 * Turns a change of the tunnel's published status into at most one desktop notification.
 * onStatus() passes the remembered status and the new one to tunnelNoticeFor(), which decides from
 * those two alone, then stores the new one and sends the matching texts to the tray.
 */
#include "app/frame/tunnel_notices.h"

#include "app/core/settings/settings_controller.h"
#include "app/core/state/app_context.h"
#include "app/features/home/home_texts.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/runtime.h"

namespace zarn {

std::optional<TunnelNotice> tunnelNoticeFor(const std::optional<VpnStatus> &before,
                                            const std::optional<VpnStatus> &after)
{
    if (!after)
        return std::nullopt;
    // No earlier status counts as disconnected, so a first status of connected yields up and a
    // first error yields failed.
    const VpnPhase was = before ? before->phase : VpnPhase::disconnected;
    const bool wasWaiting = before && before->stage == VpnStage::waitingForNetwork;
    const bool wasHeld = before && before->stage == VpnStage::signInRequired;
    switch (after->phase) {
    case VpnPhase::connected:
        if (was != VpnPhase::connected)
            return TunnelNotice::up;
        break;
    case VpnPhase::connecting:
        // Waiting says it all, also for a tunnel that was up a moment ago.
        if (after->stage == VpnStage::waitingForNetwork && !wasWaiting)
            return TunnelNotice::waitingForNetwork;
        if (after->stage == VpnStage::signInRequired && !wasHeld)
            return TunnelNotice::signInRequired;
        // Only leaving the connected phase counts as a drop. Connected to reconnecting gives
        // dropped; if that attempt then ends in an error, the phase before it was connecting, so
        // the second notice is failed.
        if (after->stage == VpnStage::reconnecting && was == VpnPhase::connected)
            return TunnelNotice::dropped;
        break;
    case VpnPhase::error:
        if (was == VpnPhase::connected)
            return TunnelNotice::dropped;
        // An attempt that ends in an error: a connect, or bringing a dropped tunnel back.
        if (was == VpnPhase::connecting || was == VpnPhase::disconnected)
            return TunnelNotice::failed;
        break;
    case VpnPhase::disconnected:
    case VpnPhase::disconnecting:
        break;
    }
    return std::nullopt;
}

// m_last starts with the current status, so a tunnel that is already up is not announced by the
// next change.
TunnelNotices::TunnelNotices(AppServices &services, app::TrayFacility &tray, QObject *parent)
    : QObject(parent), m_services(services), m_tray(tray), m_last(services.context.vpnStatus().value())
{
    connect(&services.context.vpnStatus(), &CellBase::changed, this, &TunnelNotices::onStatus);
}

void TunnelNotices::onStatus()
{
    AppContext &context = m_services.context;
    const std::optional<VpnStatus> &status = context.vpnStatus().value();
    const std::optional<TunnelNotice> notice = tunnelNoticeFor(m_last, status);
    // Stored before the early return, so changes that go unannounced still move the baseline.
    // Otherwise a tunnel that came up while the window was active could be announced by a later
    // status.
    m_last = status;
    if (!notice || !context.settings().notifications() || m_services.window.isActive())
        return;
    const L &l = m_services.language.catalogue();
    // The status holds a value from here on, because an empty one yields no notice.
    switch (*notice) {
    case TunnelNotice::up:
        m_tray.notify(l.noticeConnected(QString::fromStdString(context.locationInUse().value().name)),
                      l.noticeConnectedBody());
        break;
    case TunnelNotice::dropped:
        m_tray.notify(l.noticeDropped(),
                      status->phase == VpnPhase::error ? errorText(l, status->code) : l.stageReconnecting());
        break;
    case TunnelNotice::failed:
        m_tray.notify(l.noticeFailed(), errorText(l, status->code));
        break;
    case TunnelNotice::waitingForNetwork:
        m_tray.notify(l.noticeNoNetwork(), l.noticeNoNetworkBody());
        break;
    case TunnelNotice::signInRequired:
        m_tray.notify(l.stageSignInRequired(), l.noticeSignInBody());
        break;
    }
}

} // namespace zarn
