/*
 * Exercises event streams between the two ends of a messenger pair whose traffic waits in a queue
 * until a test drains it. RecordingSource plays the host, logging listen and cancel and keeping
 * the sinks, while Received collects what one subscription gets. Since nothing crosses before
 * drain(), a test can put a cancel or a second listen between the sending of an event and its
 * delivery. The expectations then compare the host's log with the events, errors and end-of-stream
 * calls on the application's side.
 */
#include "channel/event_channel.h"

#include "channel/method_channel.h"
#include "printers.h"
#include "queue_executor.h"

#include <gtest/gtest.h>

namespace zarn::channel {
namespace {

const std::string kStatus = "app.zarn/vpn/status";

// Any value that is not a string is logged as "null", so the log cannot tell null arguments from,
// say, a number.
std::string text(const EncodableValue &value)
{
    return value.asString() ? *value.asString() : "null";
}

// The host's side: logs listen/cancel and keeps every sink it was given.
struct RecordingSource {
    // The returned lambdas capture this, so the object must stay at its address and outlive the
    // channel's use of the handler.
    StreamHandler handler()
    {
        return {[this](const EncodableValue &arguments,
                       std::unique_ptr<EventSink> events) -> std::optional<StreamError> {
                    // Logged before the refusal check, so a refused listen still shows up in the
                    // log.
                    log.push_back("listen " + text(arguments));
                    // Returning here destroys the sink together with the unique_ptr, and
                    // emitOnListen is not run.
                    if (refusal)
                        return refusal;
                    // Runs while the listen call is still being handled, before its outcome has
                    // been returned.
                    if (emitOnListen)
                        emitOnListen(*events);
                    // Closed sinks are kept as well, which lets tests write to a sink after its
                    // stream has ended.
                    sinks.push_back(std::move(events));
                    return std::nullopt;
                },
                [this](const EncodableValue &arguments) -> std::optional<StreamError> {
                    log.push_back("cancel " + text(arguments));
                    return std::nullopt;
                }};
    }

    // Needs at least one accepted listen, as back() on an empty vector is undefined. The sinks
    // live on the heap, so a reference taken here stays valid when the vector grows.
    EventSink &latest() { return *sinks.back(); }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<EventSink>> sinks;
    std::optional<StreamError> refusal;
    std::function<void(EventSink &)> emitOnListen;
};

// The application's side: what one subscription received.
struct Received {
    std::vector<EncodableValue> events;
    std::vector<StreamError> errors;
    int done = 0;
};

class EventChannelTest : public ::testing::Test {
protected:
    void SetUp() override { source.setStreamHandler(recording.handler()); }

    // The callbacks refer to received, so it has to outlive the subscription; the tests declare it
    // first, and it is therefore destroyed last.
    Subscription listenInto(Received &received, EncodableValue arguments)
    {
        return listener.listen(
            std::move(arguments),
            [&received](const EncodableValue &event) { received.events.push_back(event); },
            [&received](const StreamError &error) { received.errors.push_back(error); },
            [&received] { ++received.done; });
    }

    using Log = std::vector<std::string>;
    using Events = std::vector<EncodableValue>;

    // Members are destroyed in reverse order: first the channels, then the recording their handler
    // points into, then the messengers and finally the queue. Keep this order when adding members.
    testing::QueueExecutor queue;
    MessengerPair pair = makeMessengerPair(queue.executor());
    RecordingSource recording;
    EventChannel source{*pair.host, kStatus};
    EventChannel listener{*pair.app, kStatus};
};

TEST_F(EventChannelTest, ListenerReceivesEventsAndErrorsInOrder)
{
    Received received;
    Subscription subscription = listenInto(received, "status");
    // The listen only reaches the host here; before this drain there is no sink for latest() to
    // return.
    queue.drain();
    ASSERT_EQ(recording.log, Log{"listen status"});
    EXPECT_TRUE(subscription.active());

    const EncodableValue connecting = EncodableMap{{"phase", "connecting"}, {"stage", "handshake"}};
    recording.latest().success(connecting);
    // An error does not end the stream: the event sent after it is still delivered and done stays
    // 0.
    recording.latest().error("tunnel", "core died", 7);
    recording.latest().success(EncodableMap{{"phase", "error"}, {"code", "tunnel"}});
    queue.drain();
    EXPECT_EQ(received.events, (Events{connecting, EncodableMap{{"phase", "error"}, {"code", "tunnel"}}}));
    EXPECT_EQ(received.errors, (std::vector<StreamError>{{"tunnel", "core died", 7}}));
    EXPECT_EQ(received.done, 0);
}

TEST_F(EventChannelTest, EndOfStreamClosesTheSink)
{
    Received received;
    Subscription subscription = listenInto(received, "status");
    queue.drain();
    EventSink &sink = recording.latest();
    sink.success(1);
    sink.endOfStream();
    sink.success(2);
    sink.endOfStream();
    // The sink closes at once, before the queue runs. The second success and the second end are
    // dropped, hence the single event 1 and a done count of 1.
    EXPECT_FALSE(sink.active());
    queue.drain();
    EXPECT_EQ(received.events, Events{1});
    EXPECT_EQ(received.done, 1);
    EXPECT_FALSE(subscription.active());

    // The source still hears the cancel, so its onListen and onCancel stay paired.
    subscription.cancel();
    queue.drain();
    EXPECT_EQ(recording.log, (Log{"listen status", "cancel status"}));
}

TEST_F(EventChannelTest, CancelStopsEventsAlreadyOnTheirWay)
{
    Received received;
    Subscription subscription = listenInto(received, "status");
    queue.drain();
    recording.latest().success(1);
    recording.latest().success(2);
    // Both events are already queued ahead of the cancel. They are still discarded on arrival,
    // because the subscription turns inactive locally without waiting for the host.
    subscription.cancel();
    EXPECT_FALSE(subscription.active());
    queue.drain();
    EXPECT_TRUE(received.events.empty());
    EXPECT_EQ(recording.log, (Log{"listen status", "cancel status"}));
    // The host's sink closes once the cancel has been processed there.
    EXPECT_FALSE(recording.latest().active());
}

TEST_F(EventChannelTest, DroppingTheSubscriptionCancels)
{
    Received received;
    {
        Subscription subscription = listenInto(received, "a");
        queue.drain();
        // The move hands the stream over to the new object, whose destructor at the end of the
        // block sends the one cancel.
        Subscription moved = std::move(subscription);
        subscription.cancel(); // moved-from: nothing to cancel
        queue.drain();
        EXPECT_EQ(recording.log, Log{"listen a"});
        EXPECT_TRUE(moved.active());
    }
    // The destructor merely queued the cancel; it takes another drain to reach the host's log.
    queue.drain();
    EXPECT_EQ(recording.log, (Log{"listen a", "cancel a"}));
}

TEST_F(EventChannelTest, NewListenReplacesTheOldOne)
{
    Received first;
    Received second;
    Subscription a = listenInto(first, "a");
    queue.drain();
    EventSink &oldSink = recording.latest();
    // Queued ahead of the second listen, so it travels while b is taking over from a and must
    // reach neither of them.
    oldSink.success("for a, still on its way");
    Subscription b = listenInto(second, "b");
    queue.drain();
    // The host sees the cancel of a before the listen of b, so its two streams do not overlap.
    EXPECT_EQ(recording.log, (Log{"listen a", "cancel a", "listen b"}));
    EXPECT_TRUE(first.events.empty());
    EXPECT_TRUE(second.events.empty()) << "an event of the replaced listener reached the new one";
    EXPECT_FALSE(a.active());
    EXPECT_TRUE(b.active());

    oldSink.success("for a, after the replacement");
    recording.latest().success("for b");
    a.cancel(); // inert: must not cancel b
    queue.drain();
    EXPECT_EQ(recording.log, (Log{"listen a", "cancel a", "listen b"}));
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(second.events, Events{"for b"});
}

TEST_F(EventChannelTest, NothingIsBufferedWhileNobodyListens)
{
    Received first;
    Subscription subscription = listenInto(first, "status");
    queue.drain();
    subscription.cancel();
    queue.drain();
    // Goes to the sink of the cancelled stream, so both events vanish and are not replayed to the
    // next listener.
    recording.latest().success("disconnecting");
    recording.latest().success("disconnected");
    queue.drain();

    Received later;
    Subscription again = listenInto(later, "status");
    queue.drain();
    // latest() is now the sink of the second listen, and only what is sent from here on is seen by
    // later.
    recording.latest().success("connecting");
    queue.drain();
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(later.events, Events{"connecting"});
}

TEST_F(EventChannelTest, EventsSentInsideOnListenArrive)
{
    // These are sent before the listen has been answered, so the application's side must accept
    // events from the moment it asks.
    recording.emitOnListen = [](EventSink &sink) {
        sink.success("snapshot");
        sink.error("stale", "old state");
    };
    Received received;
    Subscription subscription = listenInto(received, "status");
    queue.drain();
    EXPECT_EQ(received.events, Events{"snapshot"});
    ASSERT_EQ(received.errors.size(), 1u);
    EXPECT_EQ(received.errors[0].code, "stale");
}

TEST_F(EventChannelTest, RefusedListenReportsTheError)
{
    recording.refusal = StreamError{"denied", "not now", {}};
    recording.emitOnListen = [](EventSink &sink) {
        sink.success("must not arrive");
    };
    Received received;
    Subscription subscription = listenInto(received, "status");
    queue.drain();
    // A refusal arrives through the ordinary error callback with its code and message unchanged,
    // and it leaves the subscription inactive.
    EXPECT_EQ(received.errors, (std::vector<StreamError>{{"denied", "not now", {}}}));
    EXPECT_TRUE(received.events.empty());
    EXPECT_FALSE(subscription.active());
    subscription.cancel();
    queue.drain();
    EXPECT_EQ(recording.log, Log{"listen status"}) << "cancel sent for a refused listen";
}

TEST_F(EventChannelTest, ListenWithoutSourceIsNotImplemented)
{
    // No host channel has this name, so the listen itself fails and the failure comes back as a
    // stream error.
    EventChannel nowhere(*pair.app, "app.zarn/vpn/traffic");
    Received received;
    Subscription subscription = nowhere.listen(
        {}, [](const EncodableValue &) {},
        [&](const StreamError &error) { received.errors.push_back(error); });
    queue.drain();
    ASSERT_EQ(received.errors.size(), 1u);
    EXPECT_EQ(received.errors[0].code, "not_implemented");
    EXPECT_FALSE(subscription.active());
}

TEST_F(EventChannelTest, DestroyingTheListeningChannelCancels)
{
    // Held by pointer so that the channel can be destroyed while its subscription lives on.
    auto owner = std::make_unique<EventChannel>(*pair.app, "app.zarn/vpn/traffic");
    RecordingSource traffic;
    EventChannel trafficSource(*pair.host, "app.zarn/vpn/traffic");
    trafficSource.setStreamHandler(traffic.handler());
    Subscription subscription =
        owner->listen("t", [](const EncodableValue &) { ADD_FAILURE() << "event after teardown"; });
    queue.drain();
    // Still in the queue when the channel is destroyed; delivering it would trip the ADD_FAILURE
    // above.
    traffic.latest().success(1);
    owner.reset();
    queue.drain();
    EXPECT_EQ(traffic.log, (Log{"listen t", "cancel t"}));
    EXPECT_FALSE(subscription.active());
    // The subscription has outlived its channel, so this cancel must be a no-op and add nothing to
    // the log.
    subscription.cancel();
}

TEST_F(EventChannelTest, SourceAnswersStrayCalls)
{
    // Listen and cancel travel as method calls, so a plain method channel of the same name can
    // send them out of turn.
    MethodChannel raw(*pair.app, kStatus);
    std::vector<MethodReply> replies;
    const auto record = [&](MethodReply reply) {
        replies.push_back(std::move(reply));
    };
    raw.invokeMethod("cancel", {}, record);
    raw.invokeMethod("subscribe", {}, record);
    // A string tag announcing 9 bytes with none following: not a readable method call, so the
    // answer is a decode error.
    pair.app->send(kStatus, {0x06, 0x09}, [&](std::vector<std::uint8_t> reply) {
        replies.push_back(StandardMethodCodec::decodeReply(reply));
    });
    queue.drain();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].code, "no_active_stream");
    EXPECT_TRUE(replies[1].isNotImplemented());
    EXPECT_EQ(replies[2].code, kDecodeErrorCode);
    EXPECT_TRUE(recording.log.empty());
}

} // namespace
} // namespace zarn::channel
