#pragma once

#include "channel/method_channel.h"

#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace zarn {

// Awaits the reply to one method call, or nothing once `limit` has passed. A reply that arrives
// after the limit is dropped. Must be awaited on the thread that runs the messenger's executor.
class ChannelCall {
public:
    ChannelCall(channel::MethodChannel &channel, std::string method, channel::EncodableValue arguments,
                std::chrono::milliseconds limit);

    bool await_ready() const noexcept { return m_state->finished; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
    std::optional<channel::MethodReply> await_resume() { return std::move(m_state->reply); }

private:
    struct State {
        std::optional<channel::MethodReply> reply;
        bool finished = false;
        std::coroutine_handle<> waiter;
        QTimer limit;
        void finish(std::optional<channel::MethodReply> answer);
    };
    std::shared_ptr<State> m_state;
};

} // namespace zarn
