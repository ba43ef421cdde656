#include "app/core/prefs/secret_migration.h"

#include <array>

namespace zarn {

QCoro::Task<> moveToProtectedStore(PreferenceStore &preferences, ProtectedStore &secrets, QString key)
{
    if (!preferences.contains(key))
        co_return;
    const std::optional<QString> plain = preferences.getString(key);
    if (plain && !plain->isEmpty())
        co_await secrets.write(key, *plain);
    co_await preferences.remove(key);
}

QCoro::Task<> migratePlainSecrets(PreferenceStore &preferences, ProtectedStore &secrets)
{
    for (const char *key : std::array{kAuthTokenKey, kConfigEnvelopeKey}) {
        try {
            co_await moveToProtectedStore(preferences, secrets, QString::fromLatin1(key));
        } catch (const ProtectedStoreError &) {
        } catch (const PreferenceWriteError &) {
            // The copy stays where it is and moves on a later start; the value itself is intact.
        }
    }
}

} // namespace zarn
