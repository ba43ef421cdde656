/*
 * Keeps the table of destinations; its order decides both the sidebar's tile order and the index
 * that shellNavIndex returns for a location.
 */
#include "app/features/shell/nav_items.h"

#include "app/widgets/visuals/material_icons.h"

namespace zarn {

const std::array<NavItem, 4> &shellNavItems()
{
    static const std::array<NavItem, 4> items{{
        {Route::home, icon::powerSettingsNew, &L::navHome},
        {Route::locations, icon::globe, &L::navLocations},
        {Route::account, icon::personOutline, &L::navAccount},
        {Route::settings, icon::settings, &L::navSettings},
    }};
    return items;
}

int shellNavIndex(const QString &location)
{
    const QString section = shellSection(location);
    const auto &items = shellNavItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (routePath(items[i].route) == section)
            return static_cast<int>(i);
    }
    // An unlisted section yields the first item, so callers can index the table unchecked.
    return 0;
}

} // namespace zarn
