// Word from Windows that the way out may have changed (an interface, a route or an address) and
// that the machine woke from sleep. The system calls back on threads of its own.
#pragma once

// Winsock first: the IP Helper headers need its types.
#include <winsock2.h>

#include <windows.h>

#include <functional>
#include <memory>

namespace zarn::platform::win32 {

class NetworkNotifications {
public:
    // `changed` runs after any interface, route or unicast address change, of either family;
    // `resumed` when the system is back from sleep (whether or not a user is there yet). Both run
    // on the system's threads, possibly at the same time.
    NetworkNotifications(std::function<void()> changed, std::function<void()> resumed);
    // Cancels every registration; the system waits for a callback that is running, so none runs
    // once this returns. Never from inside a callback: that would wait for itself.
    ~NetworkNotifications();
    NetworkNotifications(const NetworkNotifications &) = delete;
    NetworkNotifications &operator=(const NetworkNotifications &) = delete;

    // What each registration answered: NO_ERROR where it holds. The others are simply not heard.
    struct Registrations {
        DWORD interfaces = ERROR_NOT_READY;
        DWORD routes = ERROR_NOT_READY;
        DWORD addresses = ERROR_NOT_READY;
        DWORD power = ERROR_NOT_READY;
    };
    const Registrations &registrations() const;

    struct State; // opaque: what the system's callbacks are handed

private:
    std::unique_ptr<State> m_state; // on the heap, so that it never moves
};

} // namespace zarn::platform::win32
