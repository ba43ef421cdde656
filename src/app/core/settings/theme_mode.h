#pragma once

#include <optional>
#include <string_view>

namespace zarn {

// Which palette the app uses: the system's choice, or always dark or light.
enum class ThemeMode { system, dark, light };

// The stored form: "system", "dark" or "light".
std::string_view toString(ThemeMode mode);
std::optional<ThemeMode> themeModeFromString(std::string_view text);

} // namespace zarn
