// Runs tasks on the UI thread, posted from any thread.
#pragma once

#include <functional>

class QObject;

namespace zarn::host {

using UiTask = std::function<void()>;

// Each task is queued to target's thread and runs there in posting order. Tasks still queued when
// target is destroyed never run. Callable from any thread while target lives; whoever posts from
// another thread must stop doing so before target goes.
std::function<void(UiTask)> makeQtUiPost(QObject &target);

} // namespace zarn::host
