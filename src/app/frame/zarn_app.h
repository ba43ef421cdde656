// The application's root view. It owns the state graph and builds, from the outside in: the
// window's resize border, the tray integration (icon and quit flow), the connection binder, the
// splash gate and the routed page; the overlay layer for dialogs lies above them all. It applies
// the theme and the language the settings ask for, at once, with no restart, and tells the desktop
// what the tunnel does while the window is not in front.
#pragma once

#include "app/core/state/connection_binder.h"
#include "app/features/splash/splash_gate.h"
#include "app/frame/app_entry.h"
#include "app/frame/app_graph.h"
#include "app/foundation/app_services.h"
#include "app/widgets/tray/tray_integration.h"

#include <QWidget>

#include <memory>

namespace zarn {

class ConnectionBinderView;
class LanguageCell;
class RemoteControl;
class OverlayLayer;
class ResizeBorder;
class RoutedView;
class Router;
class ThemeBinding;
class TunnelNotices;

class ZarnApp : public QWidget {
    Q_OBJECT

public:
    // The clocks of the parts; tests shorten them.
    struct Timing {
        ConnectionBinder::Timing binder;
        SplashGate::Timing splash;
        TrayIntegration::Timing tray;
    };

    // How the window starts. The first frame is the splash alone; the typefaces, the session's
    // restore, the tray icon, the page, the binder and the splash's boot start right after it, the
    // page still under the cover.
    struct Start {
        // Out of sight (in the tray, or minimised where there is none): no first frame to hurry, all of
        // that starts at once.
        bool hidden = false;
        QString fontsFolder; // typefaces that ship beside the program (none when empty)
    };

    ZarnApp(std::unique_ptr<AppGraph> graph, app::WindowFacility &window, app::TrayFacility &tray,
            Timing timing, Start start, QWidget *parent = nullptr);
    ~ZarnApp() override;

    AppContext &context() { return m_graph->context(); }
    AppServices &services() { return *m_services; }
    Router &router() { return *m_router; }
    LanguageCell &language() { return *m_language; }
    ThemeBinding &theme() { return *m_theme; }
    OverlayLayer &overlay() { return *m_overlay; }
    ResizeBorder &resizeBorder() { return *m_border; }
    TrayIntegration &trayIntegration() { return *m_trayView; }
    ConnectionBinderView &binderView() { return *m_binderView; }
    SplashGate &splash() { return *m_splash; }
    RoutedView &routedView() { return *m_routed; }

    // Answers the control channel on `messenger` (a second start, the command line) from now on.
    void serveRemoteControl(channel::BinaryMessenger &messenger);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void crossFadeTheme();
    void afterFirstFrame();
    void startPage();

    std::unique_ptr<AppGraph> m_graph;
    std::unique_ptr<ThemeBinding> m_theme;
    std::unique_ptr<LanguageCell> m_language;
    std::unique_ptr<Router> m_router;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<RemoteControl> m_remote; // goes before the services and the graph it reads
    ResizeBorder *m_border = nullptr;
    TrayIntegration *m_trayView = nullptr;
    ConnectionBinderView *m_binderView = nullptr;
    TunnelNotices *m_notices = nullptr;
    SplashGate *m_splash = nullptr;
    RoutedView *m_routed = nullptr;
    OverlayLayer *m_overlay = nullptr;
    QString m_fontsFolder;
    bool m_afterFirstFrame = false;
};

// Builds the application inside runtime.container from `options`: reads the start-in-tray choice,
// prepares the window, builds the state graph and the root view. zarnAppMain is this with the
// build's options.
ZarnApp *startZarnApp(app::AppRuntime &runtime, AppOptions options, ZarnApp::Timing timing = {});

} // namespace zarn
