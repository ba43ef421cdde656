/*
 * Turns SIGTERM and SIGINT into a value that the program can poll for. Threads inherit the mask
 * set by blockStopSignals, so the signals stay pending until waitForStopSignal takes one; both
 * build the same set through stopSignals. The other two functions set up the controller's socket
 * and put a failed bind into words.
 */
#include "stub_os.h"

#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace zarn::corestub {
namespace {

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void blockStopSignals()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignal waitForStopSignal(std::chrono::nanoseconds slice)
{
    const sigset_t set = stopSignals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
    // tv_nsec must stay below one second, so the slice is split: 1.5 s becomes 1 s and 500,000,000
    // ns.
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((slice - seconds).count())};
    const int received = sigtimedwait(&set, nullptr, &wait);
    if (received == SIGTERM)
        return StopSignal::terminate;
    // A timeout gives -1, as does an interrupted wait, and both count as none.
    return received > 0 ? StopSignal::interrupt : StopSignal::none;
}

// Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second core share a busy port.
void controllerSocketOptions(socket_t socket)
{
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::string bindFailureReason()
{
    // Copied at once, because a later library call may overwrite errno.
    const int cause = errno;
    if (cause == EADDRINUSE)
        return "address already in use";
    return cause != 0 ? std::string(std::strerror(cause)) : std::string("failed");
}

} // namespace zarn::corestub
