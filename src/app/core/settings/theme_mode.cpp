/*
 * Converts ThemeMode to its stored text and back. Parsing compares against toString() itself, so
 * both directions share one spelling.
 */
#include "app/core/settings/theme_mode.h"

namespace zarn {

std::string_view toString(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::system:
        return "system";
    case ThemeMode::dark:
        return "dark";
    case ThemeMode::light:
        return "light";
    }
    // Reached only by a value outside the enumerators.
    return "dark";
}

std::optional<ThemeMode> themeModeFromString(std::string_view text)
{
    for (const ThemeMode mode : {ThemeMode::system, ThemeMode::dark, ThemeMode::light}) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace zarn
