// A messenger in front of another that tells when each message it hands to a handler has been
// dealt with: the handler answered it, or let go of its reply without answering. A reader of a
// stream uses it to read on only once the work it started is done.
#pragma once

#include "channel/binary_messenger.h"

#include <functional>

namespace zarn::channel {

class WatchedMessenger final : public BinaryMessenger {
public:
    // onTaken runs on the messenger's thread just before a message reaches its handler; onDone runs
    // once for each such message, on whichever thread answers it or drops the reply. Both must stay
    // callable as long as any reply lives (hold what they touch by shared pointer).
    WatchedMessenger(BinaryMessenger &inner, std::function<void()> onTaken, std::function<void()> onDone);

    void send(const std::string &channel, std::vector<std::uint8_t> message, BinaryReply reply = {}) override;
    void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) override;

private:
    BinaryMessenger &m_inner;
    std::function<void()> m_onTaken;
    std::function<void()> m_onDone;
};

} // namespace zarn::channel
