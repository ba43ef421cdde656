#include "platform/protected_store.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <wincrypt.h>

#include <limits>

namespace zarn::platform {
namespace {

enum class Direction { Protect, Unprotect };

std::optional<std::string> transform(std::string_view input, Direction direction)
{
    if (input.size() > std::numeric_limits<DWORD>::max())
        return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 reinterpret_cast<BYTE *>(const_cast<char *>(input.data()))};
    DATA_BLOB out{};
    // UI_FORBIDDEN: a background store must never pop a prompt; it fails instead.
    const BOOL ok =
        direction == Direction::Protect
            ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
            : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok)
        return std::nullopt;
    std::string result(reinterpret_cast<const char *>(out.pbData), out.cbData);
    // The opened form is the secret itself: leave no copy in the freed block.
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return result;
}

} // namespace

bool dataProtectionSupported()
{
    return true;
}

std::optional<std::string> protectData(std::string_view plain)
{
    return transform(plain, Direction::Protect);
}

std::optional<std::string> unprotectData(std::string_view sealed)
{
    return transform(sealed, Direction::Unprotect);
}

} // namespace zarn::platform
