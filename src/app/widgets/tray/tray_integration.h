// Owns the tray icon and the quit flow, around the whole routed content (it shows only its child).
// The icon's menu follows the tunnel: a status line, connect or disconnect, open the window, quit.
// Every close request (title bar, system, tray) reaches one confirmation dialog, shared by requests
// that overlap, and then an orderly quit: tunnel down, icon gone, window destroyed.
#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/foundation/runtime.h"
#include "app/widgets/wrapping_view.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace zarn {

struct AppServices;

// The tray's picture for a phase: the mark (or the bundled tray icon when it is there) with a
// green dot while connected and an amber one during an attempt.
QIcon trayIconFor(VpnPhase phase);

class TrayIntegration : public WrappingView {
    Q_OBJECT

public:
    struct Timing {
        std::chrono::milliseconds stopLimit{3000};
    };

    TrayIntegration(AppServices &services, app::TrayFacility &tray, Timing timing, QWidget *parent = nullptr);
    TrayIntegration(AppServices &services, app::TrayFacility &tray, QWidget *parent = nullptr)
        : TrayIntegration(services, tray, Timing{}, parent)
    {}
    ~TrayIntegration() override;

    VpnPhase phase() const { return m_phase; }
    bool quitting() const { return m_quitting; }
    bool confirming() const { return bool(m_pendingConfirm); }

    // The menu for a phase and the selected server's name, and the tooltip; as the tray shows them.
    // `connectingLine`: the status line while connecting, when it is not the plain one.
    static QList<app::TrayMenuItem> menuFor(VpnPhase phase, const QString &serverName,
                                            const QString &connectingLine = {});
    static QString toolTipFor(VpnPhase phase, const QString &serverName);

    // Puts the icon in the tray (once): after the window's first frame, or at once for a window
    // that starts hidden. Until then the phase is followed and nothing is drawn.
    void showIcon();

    // The quit flow's entry: asks once, then quits. What requestDesktopQuit runs.
    QCoro::Task<> requestQuit();

private:
    struct PendingAnswer {
        bool done = false;
        bool answer = false;
        std::vector<std::coroutine_handle<>> waiters;
        void complete(bool value);
    };
    struct PendingAwaiter {
        std::shared_ptr<PendingAnswer> pending;
        bool await_ready() const noexcept { return pending->done; }
        void await_suspend(std::coroutine_handle<> waiter) { pending->waiters.push_back(waiter); }
        bool await_resume() const noexcept { return pending->answer; }
    };

    void initTray();
    void onStatus();
    void rebuildMenu();
    void showWindow();
    void onMenuItem(const QString &id);
    QCoro::Task<> toggleConnection();
    QCoro::Task<bool> confirmQuit();
    QCoro::Task<> quitCompletely();
    QString locationName() const;

    AppServices &m_services;
    app::TrayFacility &m_tray;
    Timing m_timing;
    VpnPhase m_phase = VpnPhase::disconnected;
    std::optional<VpnStage> m_stage; // reconnecting or waiting for the network; else none
    bool m_quitting = false;
    bool m_iconShown = false;
    std::shared_ptr<PendingAnswer> m_pendingConfirm;
};

} // namespace zarn
