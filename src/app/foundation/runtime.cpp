#include "app/foundation/runtime.h"

#include "app/foundation/theme.h"

#include <QMenu>

namespace zarn::app {

// Out of line so that the interfaces' type information lives in this library only.
WindowFacility::~WindowFacility() = default;
NetworkFacility::~NetworkFacility() = default;
TrayFacility::~TrayFacility() = default;
ScreenFacility::~ScreenFacility() = default;

void TrayFacility::styleMenuWhenShown(QMenu &menu)
{
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu] {
        if (menu.styleSheet().isEmpty())
            useZarnSheet(&menu);
    });
}

} // namespace zarn::app
