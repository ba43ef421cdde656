// Tells the desktop what the tunnel did while the user looks elsewhere: it came up, dropped without
// the user asking, failed, or waits for the network. Nothing while the window is the desktop's active
// window (the user sees it there), nor when the user turned notifications off. What and when is
// decided here; the host shows it (the tray facility).
#pragma once

#include "app/core/tunnel/vpn_status.h"

#include <QObject>

#include <optional>

namespace zarn::app {
class TrayFacility;
}

namespace zarn {

struct AppServices;

enum class TunnelNotice { up, dropped, failed, waitingForNetwork, signInRequired };

// What a change of the published status from `before` to `after` tells the user, if anything. The
// steps of a connect, a status repeated and the user's own disconnect tell nothing.
std::optional<TunnelNotice> tunnelNoticeFor(const std::optional<VpnStatus> &before,
                                            const std::optional<VpnStatus> &after);

class TunnelNotices : public QObject {
    Q_OBJECT

public:
    TunnelNotices(AppServices &services, app::TrayFacility &tray, QObject *parent = nullptr);

private:
    void onStatus();

    AppServices &m_services;
    app::TrayFacility &m_tray;
    std::optional<VpnStatus> m_last;
};

} // namespace zarn
