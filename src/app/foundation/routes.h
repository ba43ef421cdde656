// The application's locations and the rules that move a user between them.
#pragma once

#include "app/core/auth/auth_step.h"

#include <QString>

#include <optional>

namespace zarn {

enum class Route { signIn, verify, setup, resetPassword, home, locations, account, settings };

inline constexpr Route kAllRoutes[] = {Route::signIn, Route::verify,    Route::setup,   Route::resetPassword,
                                       Route::home,   Route::locations, Route::account, Route::settings};

QString routePath(Route route);
// The route of a location: its path, ignoring a query or fragment and a trailing slash. "" and "/"
// are the home screen; anything unknown is nothing.
std::optional<Route> routeForLocation(const QString &location);
// The four main screens sit inside the desktop shell; the sign-in screens fill the window.
bool isShellRoute(Route route);

// Where the sign-in state sends a location: a user in a sign-in step is held on that step's screen,
// a signed-in user is taken off the sign-in screens. Nothing when the location may stay.
std::optional<QString> authRedirect(AuthStep step, const QString &location);

// The shell's navigation section a location belongs to (one of the four shell paths).
QString shellSection(const QString &location);

} // namespace zarn
