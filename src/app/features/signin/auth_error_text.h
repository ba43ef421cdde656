#pragma once

#include <QString>

#include <optional>

namespace zarn {

class L;

// The text a failed account operation shows, from its code and the backend's message: the
// catalogue's own words for the codes it knows, the backend's message where that says more (how
// long a lock lasts), and a plain "could not sign in" when nothing else fits.
QString localizedAuthError(const L &catalogue, const std::optional<QString> &code,
                           const std::optional<QString> &message);

} // namespace zarn
