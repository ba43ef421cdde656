// Asks for an elevated instance of itself as the host does at start, with whatever arguments it was
// given, and exits with 0 (accepted), 1 (refused) or 3 (no way to ask).
#include "platform/platform.h"

int main()
{
    switch (zarn::platform::relaunchElevated()) {
    case zarn::platform::RelaunchResult::Accepted:
        return 0;
    case zarn::platform::RelaunchResult::Refused:
        return 1;
    case zarn::platform::RelaunchResult::Unavailable:
        break;
    }
    return 3;
}
