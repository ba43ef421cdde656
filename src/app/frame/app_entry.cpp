#include "app/frame/app_entry.h"

#include "app/frame/zarn_app.h"

#include <QVBoxLayout>

namespace zarn::app {

void zarnAppMain(AppRuntime &runtime)
{
    auto *layout = new QVBoxLayout(runtime.container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new ZarnApp(runtime.container));
}

} // namespace zarn::app
