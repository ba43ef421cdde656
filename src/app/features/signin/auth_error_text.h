#pragma once

#include "app/core/auth/auth_step.h"

#include <QString>

#include <optional>

namespace zarn {

class AuthController;
class L;

// The text a failed account operation shows, from its code and the backend's message: the
// catalogue's own words for the codes it knows, the backend's message where that says more (how
// long a lock lasts), and a plain "could not sign in" when nothing else fits.
QString localizedAuthError(const L &catalogue, const std::optional<QString> &code,
                           const std::optional<QString> &message);

// What a screen of the flow at `step` shows when its request came back false: the controller's
// failure, or nothing once the flow has left that step (the user went back while the request
// travelled, and its answer was dropped).
std::optional<QString> stepFailureText(const L &catalogue, const AuthController &auth, AuthStep step);

} // namespace zarn
