// The shell's four destinations, in the order the navigation shows them.
#pragma once

#include "app/foundation/routes.h"
#include "app/l10n/message_catalogue.h"

#include <array>

namespace zarn {

struct NavItem {
    Route route;
    char16_t icon;
    QString (L::*label)() const;
};

const std::array<NavItem, 4> &shellNavItems();
// Position of the location's section among the items (0..3).
int shellNavIndex(const QString &location);

} // namespace zarn
