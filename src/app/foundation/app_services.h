// What the frame gives every screen: the shared state, the fleet ping job, the router, the interface
// language, the layer for dialogs and messages, the window and the tray. All of it lives as long as
// the root view; a screen keeps references, never ownership.
#pragma once

namespace zarn::app {
class TrayFacility;
class WindowFacility;
}

namespace zarn {

class AppContext;
class ConnectionBinder;
class LanguageCell;
class OverlayLayer;
class Router;

struct AppServices {
    AppContext &context;
    ConnectionBinder &binder;
    Router &router;
    LanguageCell &language;
    OverlayLayer &overlay;
    app::WindowFacility &window;
    app::TrayFacility &tray;
};

} // namespace zarn
