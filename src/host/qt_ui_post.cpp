/*
 * Wraps Qt's queued invocation in a plain callable that holds only target's address.
 */
#include "host/qt_ui_post.h"

#include <QMetaObject>
#include <QObject>

namespace zarn::host {

std::function<void(UiTask)> makeQtUiPost(QObject &target)
{
    return [target = &target](UiTask task) {
        QMetaObject::invokeMethod(target, std::move(task), Qt::QueuedConnection);
    };
}

} // namespace zarn::host
