/*
 * Wraps another messenger and reports when each incoming message is taken and when it is finished
 * with. Outgoing messages pass straight through; setMessageHandler puts a wrapper around the
 * handler that calls onTaken, then ties onDone to the life of the reply through a shared Ticket.
 */
#include "channel/watched_messenger.h"

#include <atomic>
#include <memory>
#include <utility>

namespace zarn::channel {
namespace {

// Shared by every copy of one reply: done when first answered, or when the last copy goes.
class Ticket {
public:
    explicit Ticket(std::function<void()> onDone) : m_onDone(std::move(onDone)) {}
    // Covers a handler that lets go of its reply unanswered. The callback may thus run inside a
    // destructor, so it must not throw.
    ~Ticket() { finish(); }
    Ticket(const Ticket &) = delete;
    Ticket &operator=(const Ticket &) = delete;

    void finish()
    {
        if (!m_finished.exchange(true))
            m_onDone();
    }

private:
    std::function<void()> m_onDone;
    std::atomic<bool> m_finished{false};
};

} // namespace

WatchedMessenger::WatchedMessenger(BinaryMessenger &inner, std::function<void()> onTaken,
                                   std::function<void()> onDone)
    : m_inner(inner), m_onTaken(std::move(onTaken)), m_onDone(std::move(onDone))
{}

void WatchedMessenger::send(const std::string &channel, std::vector<std::uint8_t> message, BinaryReply reply)
{
    m_inner.send(channel, std::move(message), std::move(reply));
}

void WatchedMessenger::setMessageHandler(const std::string &channel, BinaryMessageHandler handler)
{
    if (!handler) {
        // Passed on empty, because a wrapper around an empty handler would look like a real one.
        m_inner.setMessageHandler(channel, {});
        return;
    }
    // The callbacks are copied in, so the wrapper does not depend on this object's lifetime.
    m_inner.setMessageHandler(channel, [handler = std::move(handler), onTaken = m_onTaken, onDone = m_onDone](
                                           const std::vector<std::uint8_t> &message, BinaryReply reply) {
        onTaken();
        auto ticket = std::make_shared<Ticket>(onDone);
        handler(message, [reply = std::move(reply), ticket](std::vector<std::uint8_t> bytes) {
            reply(std::move(bytes));
            ticket->finish();
        });
    });
}

} // namespace zarn::channel
