#include "app/frame/route_pages.h"

#include "app/frame/placeholder_page.h"

namespace zarn {

QWidget *createRoutePage(Route route, AppServices &services)
{
    switch (route) {
    case Route::signIn:
    case Route::verify:
    case Route::setup:
    case Route::resetPassword:
    case Route::home:
    case Route::locations:
    case Route::account:
    case Route::settings:
        return new PlaceholderPage(route, services);
    }
    return new PlaceholderPage(route, services);
}

} // namespace zarn
