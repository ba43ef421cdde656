/*
 * Maps each route to a newly allocated screen. No parent is passed, so the caller must give the
 * page one or delete it. The switch has no default, which lets the compiler warn about a route
 * without a case.
 */
#include "app/frame/route_pages.h"

#include "app/features/account/account_screen.h"
#include "app/features/home/home_screen.h"
#include "app/features/locations/locations_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/signin/password_screens.h"
#include "app/features/signin/sign_in_email_screen.h"
#include "app/features/signin/verify_code_screen.h"

namespace zarn {

QWidget *createRoutePage(Route route, AppServices &services)
{
    switch (route) {
    case Route::home:
        return new HomeScreen(services);
    case Route::locations:
        return new LocationsScreen(services);
    case Route::signIn:
        return new SignInEmailScreen(services);
    case Route::verify:
        return new VerifyCodeScreen(services);
    case Route::setup:
        return new SetCredentialsScreen(services);
    case Route::resetPassword:
        return new ResetPasswordScreen(services);
    case Route::account:
        return new AccountScreen(services);
    case Route::settings:
        return new SettingsScreen(services);
    }
    // Tells the compiler that control cannot get here, so route must be one of the enumerators; do
    // not count on a null return for other values.
    Q_UNREACHABLE();
    return nullptr;
}

} // namespace zarn
