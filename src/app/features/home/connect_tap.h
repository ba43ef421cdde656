// What the home screen's main action does, apart from the page that shows it: a tap on the connect
// button, and a flip of one of the mode switches.
#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/features/home/mode_switch.h"
#include "app/foundation/app_services.h"

#include <QObject>
#include <qcoro/qcorotask.h>

namespace zarn {

class ConnectTap : public QObject {
    Q_OBJECT

public:
    // Preference: the user has accepted the note about the tunnel's administrator prompt.
    static constexpr char kHelpAcceptedKey[] = "vpn.help";

    explicit ConnectTap(AppServices &services, QObject *parent = nullptr);

    // A tap while the tunnel is `phase`. Up or coming up: the user's own stop. Going down: nothing.
    // Otherwise a start: the first time after the note about the prompt (declined: no start), one at
    // a time, and a failure shows its message (connectFailureMessage) on the overlay.
    QCoro::Task<> tap(VpnPhase phase);
    // A mode switch flipped while the tunnel is `phase`: the setting is stored (smart on also picks
    // the ranking's first location), and a tunnel that is up or coming up reconnects with it. False
    // when the setting could not be stored.
    QCoro::Task<bool> toggleMode(ModeSwitchCard::Row row, bool on, VpnPhase phase);

    // A start asked for by a tap is under way (the note, the wait for the tunnel).
    bool isStarting() const { return m_starting; }

private:
    AppServices &m_services;
    bool m_starting = false;
};

} // namespace zarn
