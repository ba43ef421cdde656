/*
 * Turns a guard state into fixed lower-case text, as used in error messages.
 */
#include "platform/leak_guard.h"

namespace zarn::platform {

std::string_view guardStateName(GuardState state)
{
    switch (state) {
    case GuardState::off:
        return "off";
    case GuardState::blocked:
        return "blocked";
    case GuardState::connecting:
        return "connecting";
    case GuardState::connected:
        return "connected";
    }
    // Only a value outside the enumerators gets here.
    return "off";
}

} // namespace zarn::platform
