#pragma once

namespace zarn::app {
class WindowFacility;
}

namespace zarn {

// Prepares the one window before the root view goes in: its size, place, limits, colour and title,
// frameless with our own title bar, shown and focused (or, when the user starts in the tray, hidden;
// minimised on the task bar where the desktop has no tray, so the window can still be reached), and
// closing turned into a request that reaches the quit flow.
void initDesktopWindow(app::WindowFacility &window, bool startMinimized, bool trayAvailable);

} // namespace zarn
