// Serves the user's local endpoint while the window lives: each peer (a second start, the command
// line) gets a stream messenger of its own, and what it sends on the control channel goes to the
// application through the application's end of the host's channels. The application answers; the
// host only carries the bytes. Qt-free.
//
// One thread waits for peers and one per peer waits for its bytes: both block in the system, so an
// idle client wakes up for none of this.
#pragma once

#include "channel/binary_messenger.h"
#include "platform/local_endpoint.h"

#include <functional>
#include <memory>

namespace zarn::host {

class ControlServer {
public:
    using UiPost = std::function<void(std::function<void()>)>;

    // `toApp`: the host's end of the channels to the application, on the UI thread that `post`
    // runs tasks on. Construct and destroy on that thread.
    ControlServer(platform::LocalListenerHandle listener, channel::BinaryMessenger &toApp, UiPost post);
    // Stops waiting for peers, ends every peer's stream and waits for the threads.
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

} // namespace zarn::host
