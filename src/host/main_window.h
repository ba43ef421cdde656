// The one top-level window: it owns the core supervisor, the runtime facilities, the channels to the
// application library and the application's view tree.
#pragma once

#include "app/frame/app_entry.h"
#include "channel/binary_messenger.h"
#include "host/control_server.h"
#include "host/core_supervisor.h"
#include "host/runtime_network.h"
#include "host/runtime_screen.h"
#include "host/runtime_tray.h"
#include "host/runtime_window.h"
#include "host/tunnel_service.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace zarn::host {

class MainWindow final : public QWidget {
    Q_OBJECT

public:
    using AppEntry = std::function<void(app::AppRuntime &runtime)>;

    // Builds the window hidden, hands it to appEntry, and shows it once the content is ready to paint
    // (unless the application asked to start hidden). corePaths: where the core lies and writes its
    // files; empty members mean the real places. helperCommand: see ServeTunnelChannels (empty: the
    // rights of this process decide).
    explicit MainWindow(AppEntry appEntry = &app::zarnAppMain, CorePaths corePaths = {},
                        HelperCommand helperCommand = {});
    ~MainWindow() override;

    // Serves the user's endpoint from now on: what a second start and the command line ask goes to
    // the application.
    void serveControl(platform::LocalListenerHandle listener);

signals:
    // The window has been shown and drawn for the first time.
    void firstFrameShown();
    // The window closed for good (the application let it close, or destroyed it); the core is stopped.
    // The tunnel channels still answer until this object is torn down.
    void windowClosed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void revealWhenReady();
    void applyTitleBarTheme();
    void releaseTunnel();

    CoreSupervisor m_supervisor;
    RuntimeWindow m_windowFacility;
    RuntimeTray m_trayFacility;
    RuntimeScreen m_screenFacility;
    RuntimeNetwork m_networkFacility;
    channel::MessengerPair m_messengers;
    std::unique_ptr<TunnelService> m_tunnelChannels;
    std::unique_ptr<ControlServer> m_control;
    QWidget *m_content = nullptr; // the application's view tree
    bool m_firstFrameSeen = false;
};

} // namespace zarn::host
