/*
 * Runs event streams over a messenger, with a source half that serves a StreamHandler and a
 * listener half that hands events to callbacks. listen() sends a "listen" call; the source runs
 * onListen with a sink, answers, and then lets the sink's events out as messages on the same
 * channel. An empty message ends the stream, and a "cancel" call makes the source run onCancel.
 * The state of each half is shared and held weakly by the installed handlers, so late messages
 * find nothing once the channel is gone. On the listener side a generation number separates the
 * newest subscription from older ones.
 */
#include "channel/event_channel.h"

#include "channel/method_codec.h"

#include <utility>
#include <vector>

namespace zarn::channel {

namespace {

constexpr const char *kListen = "listen";
constexpr const char *kCancel = "cancel";

// No error becomes a success reply with a null value.
std::vector<std::uint8_t> encodeAnswer(const std::optional<StreamError> &error)
{
    if (error)
        return StandardMethodCodec::encodeReply(
            MethodReply::error(error->code, error->message, error->details));
    return StandardMethodCodec::encodeReply(MethodReply::success());
}

} // namespace

namespace detail {

// State shared by the EventSink given to the stream handler and the source that serves the
// channel. It starts out holding, because onListen may emit before the listener has its answer,
// and it keeps those messages in order until open(). The messenger is a reference and must outlive
// any sink that is still open.
struct EventSinkState {
    EventSinkState(BinaryMessenger &messenger, std::string name) : messenger(messenger), name(std::move(name))
    {}

    void emit(std::vector<std::uint8_t> message)
    {
        if (closed)
            return;
        if (holding)
            held.push_back(std::move(message));
        else
            messenger.send(name, std::move(message));
    }

    // Sends what onListen emitted; called once the answer to "listen" is on its way.
    void open()
    {
        holding = false;
        for (auto &message : held)
            messenger.send(name, std::move(message));
        held.clear();
    }

    // The listener is gone: nothing more leaves this sink.
    void close()
    {
        // Unlike endOfStream(), this also drops what is still held.
        closed = true;
        held.clear();
    }

    BinaryMessenger &messenger;
    const std::string name;
    bool holding = true;
    bool closed = false;
    std::vector<std::vector<std::uint8_t>> held;
};

struct EventSourceState {
    std::shared_ptr<const StreamHandler> handler;
    // Null when no listener is being served.
    std::shared_ptr<EventSinkState> current; // sink of the listener being served
    EncodableValue currentArguments;

    static std::unique_ptr<EventSink> makeSink(std::shared_ptr<EventSinkState> state)
    {
        return std::unique_ptr<EventSink>(new EventSink(std::move(state)));
    }

    // Ends the current listener's stream at the source; the answer of onCancel, if any.
    // arguments by value: it may be currentArguments, which is cleared here.
    std::optional<StreamError> cancelCurrent(const StreamHandler &streamHandler, EncodableValue arguments)
    {
        // Closed before onCancel runs, so anything the handler still emits through the old sink is
        // dropped.
        current->close();
        current.reset();
        currentArguments = EncodableValue();
        return streamHandler.onCancel ? streamHandler.onCancel(arguments) : std::nullopt;
    }
};

struct EventListenerState {
    struct Callbacks {
        EventChannel::EventCallback onEvent;
        EventChannel::ErrorCallback onError;
        EventChannel::DoneCallback onDone;
    };
    // Awaiting lasts from sending "listen" until its answer, Active lets events through, and Idle
    // covers never started, refused, cancelled and ended.
    enum class Phase { Idle, Awaiting, Active };

    EventListenerState(BinaryMessenger &messenger, std::string name)
        : messenger(messenger), name(std::move(name))
    {}

    // Stops delivery to the subscription with this generation and tells the source, if it listens.
    void cancel(std::uint64_t subscription)
    {
        // An old Subscription that is destroyed late must not end the newer one.
        if (subscription != generation)
            return;
        ++generation; // answers still on their way to this subscription are ignored
        phase = Phase::Idle;
        callbacks.reset();
        // Clearing the flag in the same step means one "listen" is followed by at most one
        // "cancel". No reply callback is passed, so the source's answer to it is not looked at.
        if (std::exchange(sourceListening, false))
            messenger.send(name, StandardMethodCodec::encodeMethodCall(MethodCall{kCancel, arguments}));
        arguments = EncodableValue();
    }

    BinaryMessenger &messenger;
    const std::string name;
    std::uint64_t generation = 0; // of the newest subscription
    Phase phase = Phase::Idle;
    // A "listen" was sent and not refused, so a "cancel" is owed (also after the end of the stream,
    // which keeps the source's onListen and onCancel paired).
    bool sourceListening = false;
    bool handlerInstalled = false;
    EncodableValue arguments;
    std::shared_ptr<const Callbacks> callbacks; // shared: a callback may cancel while it runs
};

} // namespace detail

using detail::EventListenerState;
using detail::EventSinkState;
using detail::EventSourceState;

namespace {

void handleSourceCall(EventSourceState &source, BinaryMessenger &messenger, const std::string &name,
                      const std::vector<std::uint8_t> &message, const BinaryReply &reply)
{
    Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
    if (!call.ok()) {
        reply(StandardMethodCodec::encodeReply(
            MethodReply::error(kDecodeErrorCode, "malformed method call: " + call.error.describe())));
        return;
    }
    const auto handler = source.handler; // the handler may be replaced while it runs
    if (!handler) {
        reply({});
        return;
    }
    if (call.value->method == kListen) {
        // A second "listen" without a "cancel" first closes the old sink and runs onCancel with
        // the old arguments. An error from that onCancel is not passed on.
        if (source.current)
            source.cancelCurrent(*handler, source.currentArguments); // the new listener takes over
        auto sink = std::make_shared<EventSinkState>(messenger, name);
        const std::optional<StreamError> error =
            handler->onListen(call.value->arguments, EventSourceState::makeSink(sink));
        // A refused listener never becomes current, and events emitted during onListen are
        // discarded with the sink.
        if (error) {
            sink->close();
            reply(encodeAnswer(error));
            return;
        }
        source.current = sink;
        source.currentArguments = call.value->arguments;
        // The answer has to be posted before open(), because the listener ignores events until it
        // has seen it. If onListen emitted A and B, the listener receives the answer, then A, then
        // B.
        reply(encodeAnswer(std::nullopt));
        sink->open();
    } else if (call.value->method == kCancel) {
        // Also reached when "cancel" follows a refused "listen", since a refusal leaves current
        // empty.
        if (!source.current) {
            reply(encodeAnswer(StreamError{"no_active_stream", "no active stream to cancel", {}}));
            return;
        }
        reply(encodeAnswer(source.cancelCurrent(*handler, call.value->arguments)));
    } else {
        // An empty reply tells the caller that the method is not implemented.
        reply({});
    }
}

void handleListenerMessage(EventListenerState &state, const std::vector<std::uint8_t> &message)
{
    if (state.phase != EventListenerState::Phase::Active)
        return; // cancelled, or still from the listener this one replaced
    // This copy keeps the callbacks alive if the one being run cancels the subscription, which
    // resets state.callbacks.
    const auto callbacks = state.callbacks;
    const MethodReply event = StandardMethodCodec::decodeReply(message);
    switch (event.kind) {
    case MethodReply::Kind::Success:
        if (callbacks->onEvent)
            callbacks->onEvent(event.value);
        break;
    case MethodReply::Kind::Error:
        if (callbacks->onError)
            callbacks->onError(StreamError{event.code, event.message, event.details});
        break;
    case MethodReply::Kind::NotImplemented:
        // An empty message marks the end of the stream. The phase changes before onDone runs, so a
        // listen() made inside onDone is not overwritten afterwards. sourceListening stays set,
        // because the "cancel" is still owed.
        state.phase = EventListenerState::Phase::Idle;
        if (callbacks->onDone)
            callbacks->onDone();
        break;
    }
}

void handleListenAnswer(EventListenerState &state, std::uint64_t subscription, const MethodReply &answer)
{
    // Skips the answer to a subscription that was cancelled or replaced while it was on its way.
    if (subscription != state.generation || state.phase != EventListenerState::Phase::Awaiting)
        return;
    if (answer.isSuccess()) {
        state.phase = EventListenerState::Phase::Active;
        return;
    }
    // A refusal leaves nothing to cancel at the source. The state is settled before onError runs,
    // so that callback may call listen() again.
    state.phase = EventListenerState::Phase::Idle;
    state.sourceListening = false;
    const auto callbacks = state.callbacks;
    if (!callbacks->onError)
        return;
    // A missing stream handler gives an empty reply and not an error, so an error is made up for
    // it here.
    if (answer.isError())
        callbacks->onError(StreamError{answer.code, answer.message, answer.details});
    else
        callbacks->onError(StreamError{"not_implemented", "no stream handler for " + state.name, {}});
}

} // namespace

EventSink::EventSink(std::shared_ptr<EventSinkState> state) : m_state(std::move(state)) {}

void EventSink::success(EncodableValue event)
{
    // Events travel in the same envelope as method replies, which is why the listener reads them
    // with decodeReply().
    m_state->emit(StandardMethodCodec::encodeReply(MethodReply::success(std::move(event))));
}

void EventSink::error(std::string code, std::string message, EncodableValue details)
{
    m_state->emit(StandardMethodCodec::encodeReply(
        MethodReply::error(std::move(code), std::move(message), std::move(details))));
}

void EventSink::endOfStream()
{
    // The end marker must go out before closed is set, or emit() would drop it. During onListen it
    // joins the held messages, and open() still sends it after them.
    m_state->emit({});
    m_state->closed = true;
}

bool EventSink::active() const
{
    return !m_state->closed;
}

Subscription::Subscription(std::weak_ptr<EventListenerState> state, std::uint64_t generation)
    : m_state(std::move(state)), m_generation(generation)
{}

Subscription::~Subscription()
{
    // The subscription lasts only as long as this object: ignoring the result of listen() cancels
    // it at once.
    cancel();
}

// Empties the source object, so its destructor cancels nothing.
Subscription::Subscription(Subscription &&other) noexcept
    : m_state(std::exchange(other.m_state, {})), m_generation(other.m_generation)
{}

Subscription &Subscription::operator=(Subscription &&other) noexcept
{
    if (this != &other) {
        // Ends the subscription held so far. When a new listen() on the same channel is assigned
        // over the old one, the generation has already moved on, say from 1 to 2, so cancelling 1
        // does nothing.
        cancel();
        m_state = std::exchange(other.m_state, {});
        m_generation = other.m_generation;
    }
    return *this;
}

void Subscription::cancel()
{
    // The lock fails once the channel is destroyed, and then there is nothing left to cancel.
    if (const auto state = m_state.lock())
        state->cancel(m_generation);
    m_state.reset();
}

bool Subscription::active() const
{
    const auto state = m_state.lock();
    // True while the answer to "listen" is still awaited as well, and false once the stream has
    // ended.
    return state && state->generation == m_generation && state->phase != EventListenerState::Phase::Idle;
}

EventChannel::EventChannel(BinaryMessenger &messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name)), m_source(std::make_shared<EventSourceState>()),
      m_listener(std::make_shared<EventListenerState>(messenger, m_name))
{}

EventChannel::~EventChannel()
{
    // Cancels the newest subscription, whichever it is, so the source hears of it. This may send,
    // so the messenger must still exist here.
    m_listener->cancel(m_listener->generation);
}

void EventChannel::setStreamHandler(StreamHandler handler)
{
    // A handler without onListen means removal; later calls on the channel then get an empty
    // reply.
    if (!handler.onListen) {
        m_source->handler.reset();
        m_messenger.setMessageHandler(m_name, {});
        return;
    }
    m_source->handler = std::make_shared<const StreamHandler>(std::move(handler));
    // Holds the source state weakly, so a call that arrives after the channel is destroyed is
    // answered with an empty reply.
    m_messenger.setMessageHandler(
        m_name, [weak = std::weak_ptr<EventSourceState>(m_source), messenger = &m_messenger,
                 name = m_name](const std::vector<std::uint8_t> &message, BinaryReply reply) {
            if (const auto source = weak.lock())
                handleSourceCall(*source, *messenger, name, message, reply);
            else
                reply({});
        });
}

Subscription EventChannel::listen(EncodableValue arguments, EventCallback onEvent, ErrorCallback onError,
                                  DoneCallback onDone)
{
    EventListenerState &state = *m_listener;
    const std::uint64_t subscription = ++state.generation; // an older subscription turns inert
    state.phase = EventListenerState::Phase::Awaiting;
    // Set before any answer, so a cancel() right after listen() still sends its "cancel", which
    // follows the "listen" in order.
    state.sourceListening = true;
    state.arguments = arguments;
    state.callbacks = std::make_shared<const EventListenerState::Callbacks>(
        EventListenerState::Callbacks{std::move(onEvent), std::move(onError), std::move(onDone)});
    const std::weak_ptr<EventListenerState> weak = m_listener;
    // Installed once and kept across subscriptions, as it reads the current callbacks from the
    // state for each message.
    if (!state.handlerInstalled) {
        state.handlerInstalled = true;
        m_messenger.setMessageHandler(m_name, [weak](const std::vector<std::uint8_t> &message, BinaryReply) {
            if (const auto state = weak.lock())
                handleListenerMessage(*state, message);
        });
    }
    // The callback carries its own generation, so handleListenAnswer() can tell whether the answer
    // belongs to the newest subscription.
    m_messenger.send(m_name, StandardMethodCodec::encodeMethodCall(MethodCall{kListen, std::move(arguments)}),
                     [weak, subscription](std::vector<std::uint8_t> bytes) {
                         if (const auto state = weak.lock())
                             handleListenAnswer(*state, subscription,
                                                StandardMethodCodec::decodeReply(bytes));
                     });
    return Subscription(weak, subscription);
}

} // namespace zarn::channel
