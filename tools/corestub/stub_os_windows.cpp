#include "stub_os.h"

#include <thread>

namespace zarn::corestub {

void blockStopSignals() {}

StopSignal waitForStopSignal(std::chrono::nanoseconds slice)
{
    std::this_thread::sleep_for(slice);
    return StopSignal::none;
}

// The library's own choice on Windows is the right one: SO_EXCLUSIVEADDRUSE, so no second socket
// can take the port (SO_REUSEADDR alone would let one).
void controllerSocketOptions(socket_t socket)
{
    httplib::default_socket_options(socket);
}

std::string bindFailureReason()
{
    const int cause = WSAGetLastError();
    if (cause == WSAEADDRINUSE)
        return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    return cause != 0 ? "error " + std::to_string(cause) : std::string("failed");
}

} // namespace zarn::corestub
