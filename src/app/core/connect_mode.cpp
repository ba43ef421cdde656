/*
 * Maps connection modes to their texts and back.
 */
#include "app/core/connect_mode.h"

namespace zarn {

std::string_view toString(ConnectMode mode)
{
    switch (mode) {
    case ConnectMode::smart:
        return "smart";
    case ConnectMode::fixed:
        return "fixed";
    case ConnectMode::ghost:
        return "ghost";
    }
    return "smart";
}

std::optional<ConnectMode> connectModeFromString(std::string_view text)
{
    // The reverse lookup compares with toString, so spelling and case must match exactly; a new
    // mode must join this list to be recognised.
    for (ConnectMode mode : {ConnectMode::smart, ConnectMode::fixed, ConnectMode::ghost}) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

} // namespace zarn
