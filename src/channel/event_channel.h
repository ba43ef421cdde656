// A named stream of events from a source (the host) to one listener (the application).
//
// Protocol on the channel name, in the method envelopes of method_codec.h:
//   listener -> source   method call "listen" with the listener's arguments; the source answers
//                        success (null) or an error. A second "listen" replaces the first listener.
//   listener -> source   method call "cancel" with the same arguments; answered the same way, or
//                        with the error "no_active_stream" when nobody listens.
//   source -> listener   a success envelope per event, an error envelope per stream error, and an
//                        empty message when the stream ends.
//
// Nothing is buffered: events produced while nobody listens are dropped. Events a source emits
// inside onListen are sent right after the answer to "listen", so they reach the new listener.
//
// Threading: everything runs on the messenger's thread (see binary_messenger.h), including the
// EventSink calls. The messenger must outlive the channel, its sinks and its subscriptions. One
// endpoint uses a channel name either as source or as listener, through one EventChannel object.
#pragma once

#include "channel/binary_messenger.h"
#include "channel/encodable_value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zarn::channel {

namespace detail {
struct EventSinkState;
struct EventSourceState;
struct EventListenerState;
} // namespace detail

struct StreamError {
    std::string code;
    std::string message;
    EncodableValue details;

    friend bool operator==(const StreamError &, const StreamError &) = default;
};

// Sends events to the listener that the source's onListen was given it for. It falls silent (drops
// everything) once the stream ended, or once that listener cancelled or was replaced.
class EventSink {
public:
    EventSink(const EventSink &) = delete;
    EventSink &operator=(const EventSink &) = delete;

    void success(EncodableValue event);
    void error(std::string code, std::string message = {}, EncodableValue details = {});
    void endOfStream();

    // Whether events sent now still reach the listener.
    bool active() const;

private:
    friend struct detail::EventSourceState;
    explicit EventSink(std::shared_ptr<detail::EventSinkState> state);

    std::shared_ptr<detail::EventSinkState> m_state;
};

// The source's side of the protocol. A returned StreamError is sent as the error answer. When a new
// listener replaces a current one, onCancel runs (with the old listener's arguments) before onListen,
// so every onListen that succeeded is matched by one onCancel. onCancel may be empty.
struct StreamHandler {
    std::function<std::optional<StreamError>(const EncodableValue &arguments,
                                             std::unique_ptr<EventSink> events)>
        onListen;
    std::function<std::optional<StreamError>(const EncodableValue &arguments)> onCancel;
};

// The listener's handle on its stream. Cancelling (or destroying) it sends "cancel" and stops
// delivery at once, also of events already on their way. A later listen() on the same channel makes
// it inert.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    ~Subscription();
    Subscription(Subscription &&other) noexcept;
    Subscription &operator=(Subscription &&other) noexcept; // cancels what this one held
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void cancel();
    // Whether events may still arrive: not cancelled, replaced, refused by the source or ended.
    bool active() const;

private:
    friend class EventChannel;
    Subscription(std::weak_ptr<detail::EventListenerState> state, std::uint64_t generation);

    std::weak_ptr<detail::EventListenerState> m_state;
    std::uint64_t m_generation = 0;
};

class EventChannel {
public:
    using EventCallback = std::function<void(const EncodableValue &event)>;
    using ErrorCallback = std::function<void(const StreamError &error)>;
    using DoneCallback = std::function<void()>;

    EventChannel(BinaryMessenger &messenger, std::string name);
    // Cancels a current subscription; the stream handler stops answering.
    ~EventChannel();
    EventChannel(const EventChannel &) = delete;
    EventChannel &operator=(const EventChannel &) = delete;

    const std::string &name() const { return m_name; }

    // Source side. A handler without onListen removes the handler.
    void setStreamHandler(StreamHandler handler);

    // Listener side: sends "listen" and delivers what the source sends from then on. onError also
    // receives the source's refusal of the listen ("not_implemented" when nothing serves the name);
    // onDone runs at the end of the stream.
    Subscription listen(EncodableValue arguments, EventCallback onEvent, ErrorCallback onError = {},
                        DoneCallback onDone = {});

private:
    BinaryMessenger &m_messenger;
    std::string m_name;
    std::shared_ptr<detail::EventSourceState> m_source;
    std::shared_ptr<detail::EventListenerState> m_listener;
};

} // namespace zarn::channel
