/*
 * Sets the window's title, colour, size and frame first and only then picks one of three starting
 * states, so show() presents a window that already has them.
 */
#include "app/frame/desktop_window.h"

#include "app/foundation/runtime.h"

namespace zarn {

void initDesktopWindow(app::WindowFacility &window, bool startMinimized, bool trayAvailable)
{
    window.setTitle(QStringLiteral("Zarn VPN"));
    window.setBackgroundColor(QColor(0x07, 0x09, 0x0D));
    window.setMinimumSize(QSize(420, 640));
    window.resize(QSize(1040, 720));
    window.center();
    window.setFrameless(true);
    if (startMinimized && trayAvailable) {
        window.hide();
    } else if (startMinimized) {
        window.minimise();
    } else {
        window.show();
        window.focus();
    }
    // Set in all three cases, hidden and minimised included.
    window.setPreventClose(true);
}

} // namespace zarn
