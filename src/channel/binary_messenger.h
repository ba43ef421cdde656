// Named channels carrying byte messages between the host program and the application library.
//
// Threading: a messenger belongs to one thread, the thread its executor runs tasks on (the UI
// thread). send() and setMessageHandler() are called there, and handlers and reply callbacks run
// there. The one exception is a BinaryReply handed to a handler: it may be invoked from another
// thread, because all it does is post the reply through the executor; an executor used that way must
// accept tasks from any thread. The executor must run tasks in the order they were posted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn::channel {

// Answers one message. An empty reply means "not implemented": no handler, or a handler that
// declined. Only the first invocation counts; later ones are ignored.
using BinaryReply = std::function<void(std::vector<std::uint8_t> reply)>;
using BinaryMessageHandler = std::function<void(const std::vector<std::uint8_t> &message, BinaryReply reply)>;
// Runs a task later on the messenger's thread.
using Executor = std::function<void(std::function<void()> task)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Delivers message to the handler of channel on the other side. reply, when given, receives the
    // answer, or an empty reply when nothing handles the channel there.
    virtual void send(const std::string &channel, std::vector<std::uint8_t> message,
                      BinaryReply reply = {}) = 0;
    // Installs the handler for messages arriving on channel; an empty handler removes it.
    virtual void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) = 0;
};

// Two connected in-process endpoints: what one sends reaches the handlers of the other. The same
// channel name may have a handler on both ends (an event channel is served by the host and listened
// to by the application).
//
// Every delivery, of a message and of a reply, is posted through the executor and never runs inside
// the call that caused it, so no handler or callback is entered re-entrantly. Whether a channel has a
// handler is decided when the message is delivered. A handler may keep its reply and answer later.
//
// Either endpoint may be destroyed while tasks are still queued: messages then reach no handler, and
// replies to a destroyed endpoint are dropped; no queued task touches freed memory.
struct MessengerPair {
    std::unique_ptr<BinaryMessenger> host;
    std::unique_ptr<BinaryMessenger> app;
};

MessengerPair makeMessengerPair(Executor executor);

} // namespace zarn::channel
