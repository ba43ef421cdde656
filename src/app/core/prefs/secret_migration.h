#pragma once

#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"

namespace zarn {

// The secrets of the system, kept in the ProtectedStore under these names.
inline constexpr char kAuthTokenKey[] = "auth.token";
inline constexpr char kConfigEnvelopeKey[] = "vpn.config.envelope";

// Moves a value that an older version kept under `key` in the plain preference file into the
// protected store, then removes the plain copy. An empty or non-text plain value is only removed.
// When the protected write fails the plain copy stays for the next try, and the failure is thrown.
QCoro::Task<> moveToProtectedStore(PreferenceStore &preferences, ProtectedStore &secrets, QString key);

// Moves every secret key above; run at start before anything reads them. Never fails: a value that
// could not be moved stays where it was.
QCoro::Task<> migratePlainSecrets(PreferenceStore &preferences, ProtectedStore &secrets);

} // namespace zarn
