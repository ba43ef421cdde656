#include "app/foundation/router.h"

#include "app/core/auth/auth_controller.h"

namespace zarn {

Router::Router(AuthController &auth, const QString &initial, QObject *parent) : QObject(parent), m_auth(auth)
{
    settle(initial);
    connect(&auth, &AuthController::changed, this, [this] { settle(m_location); });
}

Route Router::route() const
{
    return routeForLocation(m_location).value_or(Route::home);
}

void Router::go(const QString &location)
{
    settle(location);
}

void Router::settle(QString location)
{
    if (!routeForLocation(location))
        location = routePath(Route::home);
    // A redirect lands on a sign-in screen or on home, where the redirect has nothing more to say;
    // the bound only guards against a table that would ever send a location round in a circle.
    for (int hop = 0; hop < 4; ++hop) {
        const std::optional<QString> next = authRedirect(m_auth.step(), location);
        if (!next)
            break;
        location = *next;
    }
    const Route route = *routeForLocation(location);
    location = routePath(route);
    if (location == m_location)
        return;
    m_location = location;
    emit locationChanged(m_location);
}

} // namespace zarn
