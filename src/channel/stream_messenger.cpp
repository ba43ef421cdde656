/*
 * Carries channel messages and their replies over one byte stream. send numbers a message, wraps
 * it in a frame and remembers the reply callback under that number; receive cuts incoming bytes
 * into frames and posts each to the executor, where deliver calls the waiting callback or the
 * channel's handler. The state sits in a shared State, and posted tasks and answer callbacks hold
 * it weakly, so they do nothing once it is gone. close posts finish through the same executor, so
 * an executor that runs tasks in order handles earlier frames first.
 */
#include "channel/stream_messenger.h"

#include "channel/frame_codec.h"
#include "channel/standard_codec.h"

#include <atomic>
#include <map>
#include <mutex>

namespace zarn::channel {

namespace {

constexpr std::int32_t kMessageFrame = 0;
constexpr std::int32_t kReplyFrame = 1;

struct Frame {
    std::int32_t kind = kMessageFrame;
    std::int64_t id = 0;
    std::string channel;
    std::vector<std::uint8_t> bytes;
};

// The kind must stay an int32 and the id an int64, because decodeEnvelope asks for exactly those
// types. A reply has no channel field, which makes its list one shorter.
std::vector<std::uint8_t> encodeEnvelope(const Frame &frame)
{
    EncodableList fields{frame.kind, frame.id};
    if (frame.kind == kMessageFrame)
        fields.emplace_back(frame.channel);
    fields.emplace_back(frame.bytes);
    return encodeFrame(StandardCodec::encode(fields));
}

std::optional<Frame> decodeEnvelope(std::span<const std::uint8_t> payload)
{
    const DecodeResult decoded = StandardCodec::decode(payload);
    const EncodableList *fields = decoded.ok() ? decoded.value->asList() : nullptr;
    // Three is the shortest valid envelope, so the two lookups below stay in range.
    if (fields == nullptr || fields->size() < 3)
        return std::nullopt;
    const std::int32_t *kind = (*fields)[0].asInt32();
    const std::int64_t *id = (*fields)[1].asInt64();
    if (kind == nullptr || id == nullptr)
        return std::nullopt;
    // The count is tested before field 3 is touched, and kind and count must agree: a message with
    // three fields is refused, as is a reply with four.
    if (*kind == kMessageFrame && fields->size() == 4 && (*fields)[2].asString() != nullptr &&
        (*fields)[3].asBytes() != nullptr)
        return Frame{*kind, *id, *(*fields)[2].asString(), *(*fields)[3].asBytes()};
    if (*kind == kReplyFrame && fields->size() == 3 && (*fields)[2].asBytes() != nullptr)
        return Frame{*kind, *id, {}, *(*fields)[2].asBytes()};
    return std::nullopt;
}

} // namespace

struct StreamMessenger::State {
    State(Executor executor, Write write) : executor(std::move(executor)), write(std::move(write)) {}

    bool writeFrame(const Frame &frame)
    {
        const std::vector<std::uint8_t> bytes = encodeEnvelope(frame);
        if (bytes.empty())
            return false; // longer than a frame may be
        // Encoding happens outside the lock, which covers only the write, so frames from different
        // threads cannot interleave on the stream.
        const std::lock_guard lock(writeMutex);
        return write(bytes);
    }

    const Executor executor;
    const Write write;
    std::mutex writeMutex;

    // Reading side: the thread that calls receive() and close().
    FrameReader reader;
    // Set at once by the first close, on whichever thread calls it, and stops receive. closed
    // follows later, when finish runs on the executor's thread.
    std::atomic<bool> endSeen{false};

    // Executor's thread only.
    bool alive = true;   // the messenger object exists
    bool closed = false; // the stream ended
    std::map<std::string, std::shared_ptr<const BinaryMessageHandler>, std::less<>> handlers;
    // Ids only grow, so the map's order is also the order in which the requests were sent.
    std::map<std::int64_t, BinaryReply> awaiting;
    // Starts at 1 because id 0 on the wire means that no reply is wanted.
    std::int64_t nextId = 1;
    ClosedHandler onClosed;
};

namespace {

using State = StreamMessenger::State;

// The reply callback a handler receives: answers at most once, from any thread.
BinaryReply makeAnswer(const std::shared_ptr<State> &state, std::int64_t id)
{
    // The flag is shared because a std::function may be copied; whichever copy calls first wins
    // the exchange and the others do nothing.
    return [answered = std::make_shared<std::atomic<bool>>(false), weak = std::weak_ptr<State>(state),
            id](std::vector<std::uint8_t> bytes) {
        if (id == 0 || answered->exchange(true))
            return;
        if (const auto state = weak.lock())
            state->writeFrame(Frame{kReplyFrame, id, {}, std::move(bytes)});
    };
}

void deliver(const std::shared_ptr<State> &state, Frame frame)
{
    // State can outlive its messenger for a while, for instance when a handler destroys the
    // messenger during its own call.
    if (!state->alive)
        return;
    if (frame.kind == kReplyFrame) {
        const auto found = state->awaiting.find(frame.id);
        if (found == state->awaiting.end())
            return; // a reply nobody asked for
        // Taken out and erased before the call, since the callback may send again or destroy the
        // messenger, and both change this map.
        BinaryReply reply = std::move(found->second);
        state->awaiting.erase(found);
        reply(std::move(frame.bytes));
        return;
    }
    BinaryReply answer = makeAnswer(state, frame.id);
    // Holding a reference keeps the handler alive while it runs, even if it replaces or removes
    // itself.
    std::shared_ptr<const BinaryMessageHandler> handler;
    if (const auto it = state->handlers.find(frame.channel); it != state->handlers.end())
        handler = it->second;
    // A channel without a handler is answered empty, so the other side is not left waiting.
    if (handler)
        (*handler)(frame.bytes, std::move(answer));
    else
        answer({});
}

void finish(const std::shared_ptr<State> &state, const std::string &why)
{
    if (!state->alive || state->closed)
        return;
    // Set before any callback runs, so a send made from one takes the failure path and adds
    // nothing to awaiting.
    state->closed = true;
    // Oldest first, so the callers learn of it in the order they asked.
    auto awaiting = std::move(state->awaiting);
    // A moved-from map has unspecified contents, so it is emptied explicitly.
    state->awaiting.clear();
    for (auto &[id, reply] : awaiting)
        if (reply)
            reply({});
    // alive is tested again because one of the replies above may have destroyed the messenger.
    if (state->onClosed && state->alive)
        state->onClosed(why);
}

} // namespace

StreamMessenger::StreamMessenger(Executor executor, Write write)
    : m_state(std::make_shared<State>(std::move(executor), std::move(write)))
{}

// Callbacks still awaited are dropped without being called. Tasks already posted find State gone
// or alive false and return.
StreamMessenger::~StreamMessenger()
{
    m_state->alive = false;
    m_state->handlers.clear();
    m_state->awaiting.clear();
    m_state->onClosed = nullptr;
}

void StreamMessenger::send(const std::string &channel, std::vector<std::uint8_t> message, BinaryReply reply)
{
    const std::int64_t id = reply ? m_state->nextId++ : 0;
    // Registering the callback after the write is enough, because deliver looks it up on the
    // executor's thread, where send runs as well. A closed stream is not written to at all.
    if (!m_state->closed && m_state->writeFrame(Frame{kMessageFrame, id, channel, std::move(message)})) {
        if (reply)
            m_state->awaiting.emplace(id, std::move(reply));
        return;
    }
    // Never answered inside the call that asked.
    if (reply)
        m_state->executor([weak = std::weak_ptr<State>(m_state), reply = std::move(reply)] {
            if (const auto state = weak.lock(); state && state->alive)
                reply({});
        });
}

void StreamMessenger::setMessageHandler(const std::string &channel, BinaryMessageHandler handler)
{
    if (handler)
        m_state->handlers.insert_or_assign(channel, std::make_shared<const BinaryMessageHandler>(std::move(handler)));
    else
        m_state->handlers.erase(channel);
}

void StreamMessenger::setClosedHandler(ClosedHandler handler)
{
    m_state->onClosed = std::move(handler);
}

void StreamMessenger::receive(std::span<const std::uint8_t> bytes)
{
    if (m_state->endSeen)
        return;
    std::string fault;
    const bool whole = m_state->reader.feed(bytes, [&](std::vector<std::uint8_t> payload) {
        // After the first bad frame the rest of this chunk is ignored, while frames before it are
        // already posted and still delivered.
        if (!fault.empty())
            return;
        std::optional<Frame> frame = decodeEnvelope(payload);
        if (!frame) {
            fault = "a frame that is not a message or a reply";
            return;
        }
        m_state->executor([weak = std::weak_ptr<State>(m_state), frame = std::move(*frame)]() mutable {
            if (const auto state = weak.lock())
                deliver(state, std::move(frame));
        });
    });
    // An overlong frame replaces any fault noted by the callback.
    if (!whole)
        fault = "a frame longer than " + std::to_string(kMaxFrameBytes) + " bytes";
    if (!fault.empty())
        close(fault);
}

void StreamMessenger::close(const std::string &why)
{
    // The first caller fixes the reason; later calls change nothing.
    if (m_state->endSeen.exchange(true))
        return;
    std::string reason = why;
    // An empty reason claims a clean end between frames, which does not hold if the reader still
    // has part of one.
    if (reason.empty() && m_state->reader.midFrame())
        reason = "the stream ended in the middle of a frame";
    m_state->executor([weak = std::weak_ptr<State>(m_state), reason] {
        if (const auto state = weak.lock())
            finish(state, reason);
    });
}

} // namespace zarn::channel
