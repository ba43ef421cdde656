/*
 * Chooses the secret store for this system: files sealed for the current user where the platform
 * supports it, otherwise the keyring store with its file fallback in the same folder.
 */
#include "app/core/prefs/file_protected_store.h"
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/prefs/protected_store.h"
#include "platform/protected_store.h"

namespace zarn {

std::unique_ptr<ProtectedStore> openProtectedStore()
{
    if (platform::dataProtectionSupported())
        return std::make_unique<FileProtectedStore>(defaultProtectedFolder(), Sealer::currentUser());
    return std::make_unique<KeyringProtectedStore>(KeyringProtectedStore::Backend::keyringWithFallback,
                                                   defaultProtectedFolder());
}

} // namespace zarn
