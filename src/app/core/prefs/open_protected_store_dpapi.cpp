#include "app/core/prefs/file_protected_store.h"
#include "app/core/prefs/protected_store.h"

namespace zarn {

// Windows seals every value for the current user (DPAPI): no keyring, so no QtKeychain to ship.
std::unique_ptr<ProtectedStore> openProtectedStore()
{
    return std::make_unique<FileProtectedStore>(defaultProtectedFolder(), Sealer::currentUser());
}

} // namespace zarn
