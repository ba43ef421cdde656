/*
 * Turns the error code and optional backend message of a failed account request into the text to
 * show. stepFailureText first checks that the controller is still at the expected step, then hands
 * its code and message to localizedAuthError.
 */
#include "app/features/signin/auth_error_text.h"

#include "app/core/auth/auth_controller.h"
#include "app/l10n/message_catalogue.h"

namespace zarn {

QString localizedAuthError(const L &l, const std::optional<QString> &code, const std::optional<QString> &message)
{
    // An empty message counts as none: "locked" with one gives the catalogue's accountLocked, with
    // real text that text unchanged.
    const bool said = message && !message->isEmpty();
    const auto messageOr = [&](QString fallback) { return said ? *message : fallback; };
    const QString c = code.value_or(QString());
    if (c == QLatin1String("bad_credentials"))
        return l.wrongPassword();
    if (c == QLatin1String("bad_password"))
        return l.wrongCurrentPassword();
    if (c == QLatin1String("bad_code"))
        return l.wrongCode();
    if (c == QLatin1String("locked"))
        return messageOr(l.accountLocked());
    if (c == QLatin1String("rate_limited"))
        return messageOr(l.tooManyAttempts());
    if (c == QLatin1String("network"))
        return l.networkError();
    if (c == QLatin1String("unknown_id"))
        return l.fillAccountId();
    if (c == QLatin1String("invalid_input"))
        return messageOr(l.fillAllFields());
    if (c == QLatin1String("weak_password"))
        return messageOr(l.passwordTooShort());
    // A missing code was turned into an empty string above and ends here with the unknown ones.
    return messageOr(l.signInFailed());
}

std::optional<QString> stepFailureText(const L &l, const AuthController &auth, AuthStep step)
{
    if (auth.step() != step)
        return std::nullopt;
    return localizedAuthError(l, auth.errorCode(), auth.error());
}

} // namespace zarn
