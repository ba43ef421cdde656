#include "app/frame/route_pages.h"

#include "app/features/home/home_screen.h"
#include "app/features/locations/locations_screen.h"
#include "app/frame/placeholder_page.h"

namespace zarn {

QWidget *createRoutePage(Route route, AppServices &services)
{
    switch (route) {
    case Route::home:
        return new HomeScreen(services);
    case Route::locations:
        return new LocationsScreen(services);
    case Route::signIn:
    case Route::verify:
    case Route::setup:
    case Route::resetPassword:
    case Route::account:
    case Route::settings:
        return new PlaceholderPage(route, services);
    }
    return new PlaceholderPage(route, services);
}

} // namespace zarn
