#include "app/core/tunnel/channel_call.h"

namespace zarn {

void ChannelCall::State::finish(std::optional<channel::MethodReply> answer)
{
    if (finished)
        return;
    finished = true;
    reply = std::move(answer);
    limit.stop();
    if (waiter)
        std::exchange(waiter, {}).resume();
}

ChannelCall::ChannelCall(channel::MethodChannel &channel, std::string method, channel::EncodableValue arguments,
                         std::chrono::milliseconds limit)
    : m_state(std::make_shared<State>())
{
    std::weak_ptr<State> weak = m_state;
    m_state->limit.setSingleShot(true);
    QObject::connect(&m_state->limit, &QTimer::timeout, [weak] {
        if (auto state = weak.lock())
            state->finish(std::nullopt);
    });
    m_state->limit.start(limit);
    // The reply callback keeps the state alive: a late reply must find it to be dropped safely.
    channel.invokeMethod(std::move(method), std::move(arguments),
                         [state = m_state](channel::MethodReply reply) { state->finish(std::move(reply)); });
}

} // namespace zarn
