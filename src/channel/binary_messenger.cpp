/*
 * Connects two endpoints in one process through a shared Link that holds the executor and a
 * handler table for each side. send() posts a task, deliver() looks up the handler on the other
 * side when that task runs, and makeAnswer() posts the reply back the same way. Queued tasks hold
 * the Link weakly, and each side's alive flag tells them whether its endpoint still exists.
 */
#include "channel/binary_messenger.h"

#include <atomic>
#include <map>

namespace zarn::channel {

namespace {

// What both endpoints share. Queued tasks hold it weakly, so they outlive neither endpoint's state.
struct Link {
    struct End {
        bool alive = true;
        // Shared so that a handler stays alive while it runs even if it replaces itself.
        std::map<std::string, std::shared_ptr<const BinaryMessageHandler>, std::less<>> handlers;
    };

    explicit Link(Executor executor) : executor(std::move(executor)) {}

    const Executor executor;
    // Indexed by side, 0 for the host and 1 for the application, so the other side is 1 - side.
    End ends[2];
};

// The reply callback a handler receives: answers at most once, by posting to the sender's side.
BinaryReply makeAnswer(const std::shared_ptr<Link> &link, int sender, BinaryReply reply)
{
    // Gives the handler something callable even when the sender wants no answer.
    if (!reply)
        return [](std::vector<std::uint8_t>) {
        };
    // Copies of the callback share one answered flag, so only the first call through any of them
    // counts. The executor is copied in because the Link may be gone by the time a handler
    // answers.
    return [answered = std::make_shared<std::atomic<bool>>(false), executor = link->executor,
            weak = std::weak_ptr<Link>(link), sender,
            reply = std::move(reply)](std::vector<std::uint8_t> bytes) mutable {
        if (answered->exchange(true))
            return;
        executor([weak, sender, reply = std::move(reply), bytes = std::move(bytes)]() mutable {
            const auto link = weak.lock();
            // Checked when the task runs and not when it is posted, since the sender may be
            // destroyed in between.
            if (link && link->ends[sender].alive)
                reply(std::move(bytes));
        });
    };
}

void deliver(const std::weak_ptr<Link> &weak, int target, const std::string &channel,
             const std::vector<std::uint8_t> &message, BinaryReply reply)
{
    const auto link = weak.lock();
    if (!link)
        return;
    BinaryReply answer = makeAnswer(link, 1 - target, std::move(reply));
    std::shared_ptr<const BinaryMessageHandler> handler;
    const Link::End &end = link->ends[target];
    if (end.alive) {
        if (const auto it = end.handlers.find(channel); it != end.handlers.end())
            handler = it->second;
    }
    // A missing handler and a destroyed target both end in an empty reply, so the sender is not
    // left waiting.
    if (handler)
        (*handler)(message, std::move(answer));
    else
        answer({});
}

class InProcessMessenger final : public BinaryMessenger {
public:
    InProcessMessenger(std::shared_ptr<Link> link, int side) : m_link(std::move(link)), m_side(side) {}

    ~InProcessMessenger() override
    {
        // The other endpoint may keep the Link alive, so this side is marked dead and its handlers
        // are released here.
        Link::End &end = m_link->ends[m_side];
        end.alive = false;
        end.handlers.clear();
    }

    InProcessMessenger(const InProcessMessenger &) = delete;
    InProcessMessenger &operator=(const InProcessMessenger &) = delete;

    void send(const std::string &channel, std::vector<std::uint8_t> message, BinaryReply reply) override
    {
        // The task captures no this pointer, so the messenger may be destroyed before it runs.
        m_link->executor([weak = std::weak_ptr<Link>(m_link), target = 1 - m_side, channel,
                          message = std::move(message), reply = std::move(reply)]() mutable {
            deliver(weak, target, channel, message, std::move(reply));
        });
    }

    void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) override
    {
        auto &handlers = m_link->ends[m_side].handlers;
        if (handler)
            handlers.insert_or_assign(channel,
                                      std::make_shared<const BinaryMessageHandler>(std::move(handler)));
        else
            handlers.erase(channel);
    }

private:
    std::shared_ptr<Link> m_link;
    int m_side;
};

} // namespace

MessengerPair makeMessengerPair(Executor executor)
{
    auto link = std::make_shared<Link>(std::move(executor));
    return MessengerPair{std::make_unique<InProcessMessenger>(link, 0),
                         std::make_unique<InProcessMessenger>(link, 1)};
}

} // namespace zarn::channel
