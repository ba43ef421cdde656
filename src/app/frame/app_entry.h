// The application library's one entry point: the only header of the library that the host includes.
#pragma once

#include "app/foundation/runtime.h"
#include "app/zarn_app_export.h"
#include "channel/binary_messenger.h"

class QWidget;

namespace zarn::app {

// Lives only for the call of zarnAppMain; what it refers to lives as long as the container.
struct AppRuntime {
    // The application's end of the channels to the host: app.zarn/vpn and its event channels, which
    // the host serves, and app.zarn/control, which the application serves: the host sends on it what
    // the user's other processes ask (a second start, the command line; control/control_protocol.h).
    channel::BinaryMessenger &messenger;
    WindowFacility &window;
    TrayFacility &tray;
    ScreenFacility &screen;
    // An empty widget filling the window. Everything the application creates lives under it: the host
    // deletes it before the facilities and the messenger go away.
    QWidget *container;
    // Network and sleep changes; none where the host cannot tell (the tunnel then only comes back when
    // its core or relay drops).
    NetworkFacility *network = nullptr;
};

// Builds the application inside runtime.container. Returns once the root view exists; the host shows
// the window after that.
ZARN_APP_EXPORT void zarnAppMain(AppRuntime &runtime);

} // namespace zarn::app
