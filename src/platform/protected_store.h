// Sealing small secrets for the current user, for the app's protected store. Qt-free; Windows
// implements it with DPAPI, other systems have no such facility and keep secrets elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {

// Whether this OS can seal data to the current user account (Windows: DPAPI).
bool dataProtectionSupported();

// `plain` sealed so that only the current user on this machine can open it again. Never shows UI.
// Nothing when the OS cannot seal (always so where dataProtectionSupported() is false).
std::optional<std::string> protectData(std::string_view plain);

// The plain bytes of data sealed by protectData. Nothing when the data is damaged, was sealed by
// another user or machine, or the OS cannot open it.
std::optional<std::string> unprotectData(std::string_view sealed);

} // namespace zarn::platform
