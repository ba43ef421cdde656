#pragma once

#include "app/core/state/app_context.h"

#include <QObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zarn {

// Binds the tunnel to the rest of the state for the application's lifetime: keeps fleet latencies
// fresh (at start, every 300 s, on catalogue changes, when a tunnel comes up and after a user stop),
// connects once at start when asked to, and holds a steady latency for the connected server.
class ConnectionBinder : public QObject {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds fleetInterval{300000};
        std::chrono::milliseconds pinLimit{6000};
        std::chrono::milliseconds passPause{2000};
        std::chrono::milliseconds catalogueWait{8000};
    };

    explicit ConnectionBinder(AppContext &context, QObject *parent = nullptr);
    ConnectionBinder(AppContext &context, Timing timing, QObject *parent = nullptr);
    ~ConnectionBinder() override;

    // The first-frame work: an improve run of the fleet job and the first look at the catalogue.
    void start();

    // Starts the fleet ping job or joins the running one; an improve request during a plain job is
    // chained after it. Completes when that job (and the chained one) is done.
    QCoro::Task<> pingFleet(bool improve = false);

    bool autoConnectTried() const { return m_autoConnectTried; }
    bool pinTimerActive() const { return m_pinTimer.isActive(); }

private:
    QCoro::Task<> runFleetJob(bool improve);
    void onCatalogue();
    void onStatus();
    void onTraffic();
    void onLocation();
    void lockSessionPing(const std::string &serverId, int ms);
    void tryConnect();

    AppContext &m_context;
    Timing m_timing;
    bool m_autoConnectTried = false;
    std::optional<std::string> m_lastServerIds;
    std::string m_lastLocationId;
    VpnPhase m_lastPhase = VpnPhase::disconnected;
    QTimer m_fleetTimer;
    QTimer m_pinTimer;
};

} // namespace zarn
