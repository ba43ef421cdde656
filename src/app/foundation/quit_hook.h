// The one way into the quit flow. The tray integration owns the flow and puts its entry here while
// it lives; anything else (the title bar's close button) asks through requestDesktopQuit.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace zarn {

using QuitRequest = std::function<QCoro::Task<>()>;

// Fills the process's quit hook; `owner` identifies who filled it.
void installQuitHook(const void *owner, QuitRequest request);
// Empties the hook, but only when `owner` is still the one who filled it.
void removeQuitHook(const void *owner);
bool hasQuitHook();

// Runs the quit flow when someone owns it and completes when that flow has; otherwise nothing.
QCoro::Task<> requestDesktopQuit();

} // namespace zarn
