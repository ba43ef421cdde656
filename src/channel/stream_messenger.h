// A messenger whose other end is another process, reached over a byte stream (a pipe pair).
//
// Every message and every reply travels as one frame (frame_codec.h) whose payload is a list in the
// standard codec:
//   [0, id (int64), channel (string), message (bytes)]   a message; id 0 when no reply is wanted
//   [1, id (int64), reply (bytes)]                        the reply to message `id` (empty: none)
// The message bytes themselves are the method and event envelopes of method_codec.h, exactly as
// they travel between the in-process pair.
//
// Threading: as for every messenger, send(), setMessageHandler(), handlers and reply callbacks
// belong to the executor's thread. receive() and close() may be called from any thread (the one
// that reads the stream): they only decode and post. The write function is called from the
// executor's thread and, for replies answered elsewhere, from other threads, one at a time.
#pragma once

#include "channel/binary_messenger.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace zarn::channel {

class StreamMessenger final : public BinaryMessenger {
public:
    // Writes one whole frame to the stream; false when the stream is gone.
    using Write = std::function<bool(std::span<const std::uint8_t> frame)>;
    // Why the stream ended: the peer closed it between frames (""), or a reason.
    using ClosedHandler = std::function<void(const std::string &why)>;

    StreamMessenger(Executor executor, Write write);
    ~StreamMessenger() override;
    StreamMessenger(const StreamMessenger &) = delete;
    StreamMessenger &operator=(const StreamMessenger &) = delete;

    void send(const std::string &channel, std::vector<std::uint8_t> message, BinaryReply reply = {}) override;
    void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) override;

    // Runs on the executor's thread once, after every frame received before the end was delivered.
    void setClosedHandler(ClosedHandler handler);

    // Bytes read from the stream, in order. Any thread, one at a time.
    void receive(std::span<const std::uint8_t> bytes);
    // The stream ended (end of file or a read error, with its reason). Any thread. Replies still
    // awaited are answered empty (not implemented); later sends get the same answer.
    void close(const std::string &why = {});

    struct State; // shared with the tasks posted to the executor

private:
    std::shared_ptr<State> m_state;
};

} // namespace zarn::channel
