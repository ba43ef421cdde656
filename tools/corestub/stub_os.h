// What the stand-in does differently on each system it runs on: how it is asked to stop, and how
// its controller's socket takes its port. One file per system (stub_os_posix.cpp,
// stub_os_windows.cpp); the build picks it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace zarn::corestub {

// Call first thing in main, before any thread starts. POSIX: blocks SIGTERM and SIGINT in every
// thread (only waitForStopSignal receives them) and ignores SIGPIPE, so that a client that goes
// away does not end the process. Windows: nothing (the supervisor ends a core with
// TerminateProcess, which no code of the core sees).
void blockStopSignals();

enum class StopSignal { none, interrupt, terminate };

// Waits up to `slice` for a stop signal (Windows: none ever comes; it just waits).
StopSignal waitForStopSignal(std::chrono::nanoseconds slice);

// The controller socket takes its port alone, as the real core's does: a second core on a busy
// port fails with "address already in use".
void controllerSocketOptions(socket_t socket);

// Why the controller's port could not be taken, in the real core's words, from the error the
// failed bind left.
std::string bindFailureReason();

} // namespace zarn::corestub
