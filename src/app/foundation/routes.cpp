/*
 * Maps between Route values, path strings and the sign-in step. routePath gives each route its
 * path, and routeForLocation searches those same paths backwards, so the two cannot disagree.
 * authRedirect builds on both to say where a location must go, and shellSection picks the
 * navigation entry to highlight by path prefix.
 */
#include "app/foundation/routes.h"

namespace zarn {

QString routePath(Route route)
{
    switch (route) {
    case Route::signIn:
        return QStringLiteral("/signin");
    case Route::verify:
        return QStringLiteral("/verify");
    case Route::setup:
        return QStringLiteral("/setup");
    case Route::resetPassword:
        return QStringLiteral("/reset-password");
    case Route::home:
        return QStringLiteral("/home");
    case Route::locations:
        return QStringLiteral("/locations");
    case Route::account:
        return QStringLiteral("/account");
    case Route::settings:
        return QStringLiteral("/settings");
    }
    return QStringLiteral("/home");
}

std::optional<Route> routeForLocation(const QString &location)
{
    // "/account/?x=1#top" becomes "/account/" here, and the loop below trims it to "/account"; the
    // size check keeps a lone "/" from being emptied.
    QString path = location.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || path == QLatin1String("/"))
        return Route::home;
    for (const Route route : kAllRoutes) {
        if (routePath(route) == path)
            return route;
    }
    return std::nullopt;
}

bool isShellRoute(Route route)
{
    switch (route) {
    case Route::home:
    case Route::locations:
    case Route::account:
    case Route::settings:
        return true;
    default:
        return false;
    }
}

std::optional<QString> authRedirect(AuthStep step, const QString &location)
{
    const std::optional<Route> here = routeForLocation(location);
    // An unknown location has no route and so never equals the step's route: it is redirected too.
    // On the step's own screen the result is nothing, which keeps a redirect from repeating
    // itself.
    const auto holdOn = [&](Route route) -> std::optional<QString> {
        if (here == route)
            return std::nullopt;
        return routePath(route);
    };
    switch (step) {
    case AuthStep::signedOut:
        return holdOn(Route::signIn);
    case AuthStep::awaitingCode:
        return holdOn(Route::verify);
    case AuthStep::awaitingCredentials:
        return holdOn(Route::setup);
    case AuthStep::awaitingNewPassword:
        return holdOn(Route::resetPassword);
    case AuthStep::signedIn:
        // A signed-in user keeps an unknown location; only a recognised screen outside the shell
        // leads home.
        if (here && !isShellRoute(*here))
            return routePath(Route::home);
        return std::nullopt;
    }
    return std::nullopt;
}

QString shellSection(const QString &location)
{
    // A prefix match, so "/settings/about" still belongs to "/settings"; whatever matches none
    // falls to home.
    for (const Route route : {Route::account, Route::locations, Route::settings}) {
        if (location.startsWith(routePath(route)))
            return routePath(route);
    }
    return routePath(Route::home);
}

} // namespace zarn
