// Stands in for a screen that is not built yet: the route's name on the page background.
#pragma once

#include "app/frame/routes.h"

#include <QWidget>

namespace zarn {

struct AppServices;

class PlaceholderPage : public QWidget {
    Q_OBJECT

public:
    PlaceholderPage(Route route, AppServices &services, QWidget *parent = nullptr);
};

} // namespace zarn
