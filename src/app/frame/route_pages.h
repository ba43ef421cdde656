// The screen of each route.
#pragma once

#include "app/foundation/routes.h"

class QWidget;

namespace zarn {

struct AppServices;

// A new page for `route`: every navigation builds its page afresh (a screen's state starts over).
QWidget *createRoutePage(Route route, AppServices &services);

} // namespace zarn
