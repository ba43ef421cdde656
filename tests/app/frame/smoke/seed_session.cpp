// zarn-seed-session EMAIL [KEY...]: signs a new account up against ZARN_API_BASE_URL with the user's
// own stores (the preference file and the protected store of this HOME), so that the real program
// started next finds a saved session, and turns the boolean preferences KEY on. Prints "signed in"
// and exits 0, or the reason and 1.
#include "app/core/api/api_base_url.h"
#include "app/core/auth/auth_controller.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

QCoro::Task<> seed(QString email, QStringList flags, int *status)
{
    zarn::PreferenceStore preferences(zarn::PreferenceStore::defaultFilePath());
    const std::unique_ptr<zarn::ProtectedStore> secrets = zarn::openProtectedStore();
    zarn::AuthController auth(preferences, *secrets, zarn::defaultApiBaseUrl());
    const bool ok =
        co_await auth.requestCode(email) && auth.devCode() && co_await auth.verifyCode(*auth.devCode()) &&
        co_await auth.setCredentials(email.section(QLatin1Char('@'), 0, 0), QStringLiteral("password-1"));
    if (ok && auth.step() == zarn::AuthStep::signedIn) {
        for (const QString &flag : flags)
            co_await preferences.setBool(flag, true);
        std::puts("signed in");
        *status = 0;
    } else {
        std::fprintf(stderr, "sign-up failed: %s\n", qPrintable(auth.error().value_or(QStringLiteral("?"))));
    }
    QCoreApplication::exit(*status);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: zarn-seed-session EMAIL [KEY...]\n", stderr);
        return 2;
    }
    const QStringList flags = app.arguments().mid(2);
    int status = 1;
    QTimer::singleShot(0, [&] { seed(QString::fromLocal8Bit(argv[1]), flags, &status); });
    QTimer::singleShot(30000, [] {
        std::fputs("sign-up timed out\n", stderr);
        QCoreApplication::exit(1);
    });
    return app.exec();
}
