// Owns the location being shown. Every change of location, and every notification of the account
// controller, runs the sign-in redirect first, so no screen ever has to navigate after a sign-in
// step by itself.
#pragma once

#include "app/foundation/routes.h"

#include <QObject>
#include <QString>

namespace zarn {

class AuthController;

class Router : public QObject {
    Q_OBJECT

public:
    // Starts at `initial` (the home screen unless told otherwise), redirected at once.
    explicit Router(AuthController &auth, const QString &initial = routePath(Route::home),
                    QObject *parent = nullptr);

    const QString &location() const { return m_location; }
    Route route() const;

    // Goes to `location` (an unknown one counts as the home screen), or to where the redirect sends it.
    void go(const QString &location);
    void go(Route route) { go(routePath(route)); }

signals:
    void locationChanged(const QString &location);

private:
    void settle(QString location);

    AuthController &m_auth;
    QString m_location;
};

} // namespace zarn
