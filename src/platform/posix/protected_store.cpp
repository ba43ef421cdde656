#include "platform/protected_store.h"

namespace zarn::platform {

// No per-user sealing here: the app's protected store uses the Secret Service or a private file.
bool dataProtectionSupported()
{
    return false;
}

std::optional<std::string> protectData(std::string_view)
{
    return std::nullopt;
}

std::optional<std::string> unprotectData(std::string_view)
{
    return std::nullopt;
}

} // namespace zarn::platform
