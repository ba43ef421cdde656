/*
 * Checks calls across a messenger pair: a call made on the app channel runs the host's handler,
 * whose MethodResult carries the answer back as a MethodReply. With the fixture everything moves
 * when the queue is drained, so an answer can be counted, delayed or found missing at a known
 * point. Some tests go below the channel and exchange raw bytes to provoke decode errors in either
 * direction. The last one answers from a second thread and checks where the reply is delivered.
 */
#include "channel/method_channel.h"

#include "queue_executor.h"

#include "printers.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace zarn::channel {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class MethodChannelTest : public ::testing::Test {
protected:
    // Invokes method on the app side and returns every answer that arrives once the queue is drained.
    std::vector<MethodReply> call(const std::string &method, EncodableValue arguments = {})
    {
        // Collecting into a vector exposes a missing or repeated answer, which a single variable
        // would hide. Capturing it by reference works as long as the reply arrives during the
        // drain below.
        std::vector<MethodReply> replies;
        app.invokeMethod(method, std::move(arguments),
                         [&](MethodReply reply) { replies.push_back(std::move(reply)); });
        queue.drain();
        return replies;
    }

    // Declared first and so destroyed last, after the channels and the messengers that post into
    // it.
    testing::QueueExecutor queue;
    MessengerPair pair = makeMessengerPair(queue.executor());
    MethodChannel host{*pair.host, "app.zarn/vpn"};
    MethodChannel app{*pair.app, "app.zarn/vpn"};
};

TEST_F(MethodChannelTest, EachKindOfAnswerReachesTheCaller)
{
    std::vector<MethodCall> calls;
    host.setMethodCallHandler([&](const MethodCall &call, std::unique_ptr<MethodResult> result) {
        calls.push_back(call);
        if (call.method == "ping")
            result->success(-1);
        else if (call.method == "start")
            result->error("tun_busy", "adapter busy", EncodableList{"why"});
        else if (call.method == "stop")
            result->success();
        else
            result->notImplemented();
    });
    const EncodableValue startArguments = EncodableMap{{"config", "{}"}, {"city", "Zürich"}};

    EXPECT_EQ(call("ping"), std::vector{MethodReply::success(-1)});
    EXPECT_EQ(call("start", startArguments),
              std::vector{MethodReply::error("tun_busy", "adapter busy", EncodableList{"why"})});
    EXPECT_EQ(call("stop"), std::vector{MethodReply::success()});
    // Method names arrive with their case intact, so "Stop" does not match "stop" and ends in the
    // last branch.
    EXPECT_EQ(call("Stop"), std::vector{MethodReply::notImplemented()});
    ASSERT_EQ(calls.size(), 4u);
    // The second call was "start"; its map, including the non-ASCII city, must arrive unchanged.
    EXPECT_EQ(calls[1], (MethodCall{"start", startArguments}));
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerCounts)
{
    host.setMethodCallHandler([](const MethodCall &, std::unique_ptr<MethodResult> result) {
        result->success("first");
        // The result counts as answered right away, not when the reply is delivered, which is how
        // the two later answers can be ignored.
        EXPECT_TRUE(result->answered());
        result->error("second");
        result->notImplemented();
    });
    EXPECT_EQ(call("any"), std::vector{MethodReply::success("first")});
}

TEST_F(MethodChannelTest, DroppedResultAnswersNotImplemented)
{
    // The result is destroyed unanswered when the handler returns. That destruction must itself
    // send a reply, or the caller would wait forever.
    host.setMethodCallHandler([](const MethodCall &, std::unique_ptr<MethodResult>) {});
    EXPECT_EQ(call("any"), std::vector{MethodReply::notImplemented()});
}

TEST_F(MethodChannelTest, KeptResultAnswersLater)
{
    std::unique_ptr<MethodResult> kept;
    host.setMethodCallHandler(
        [&](const MethodCall &, std::unique_ptr<MethodResult> result) { kept = std::move(result); });
    std::vector<MethodReply> replies;
    app.invokeMethod("start", {}, [&](MethodReply reply) { replies.push_back(std::move(reply)); });
    queue.drain();
    ASSERT_TRUE(kept);
    // Moving the result out of the handler keeps the call open: the queue is empty and there is no
    // answer yet.
    EXPECT_TRUE(replies.empty());

    kept->success(true);
    // Destroying a result that has already answered must not add the automatic "not implemented";
    // the expectation below allows just one reply.
    kept.reset();
    queue.drain();
    EXPECT_EQ(replies, std::vector{MethodReply::success(true)});
}

TEST_F(MethodChannelTest, NoHandlerIsNotImplemented)
{
    EXPECT_EQ(call("start"), std::vector{MethodReply::notImplemented()});
    host.setMethodCallHandler(
        [](const MethodCall &, std::unique_ptr<MethodResult> result) { result->success(); });
    // An empty handler removes the previous one, so the call is answered as if none had ever been
    // set.
    host.setMethodCallHandler({});
    EXPECT_EQ(call("start"), std::vector{MethodReply::notImplemented()});
}

TEST_F(MethodChannelTest, MalformedCallIsAnsweredWithDecodeError)
{
    bool handled = false;
    host.setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult> result) {
        handled = true;
        result->success();
    });
    std::vector<MethodReply> replies;
    // The name claims 0x7F, that is 127 bytes, but one follows. Decoding fails before the handler
    // is reached, and the caller still gets an answer.
    pair.app->send("app.zarn/vpn", Bytes{0x06, 0x7F, 'x'},
                   [&](Bytes reply) { replies.push_back(StandardMethodCodec::decodeReply(reply)); });
    queue.drain();
    EXPECT_FALSE(handled);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].isError());
    EXPECT_EQ(replies[0].code, kDecodeErrorCode);
}

TEST_F(MethodChannelTest, GarbledReplyIsADecodeError)
{
    // Set on the messenger itself, so the reply bytes bypass the codec. 0x07 is neither the
    // success byte 0x00 nor the error byte 0x01.
    pair.host->setMessageHandler("app.zarn/vpn",
                                 [](const Bytes &, BinaryReply reply) { reply(Bytes{0x07}); });
    const std::vector<MethodReply> replies = call("start");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, kDecodeErrorCode);
}

TEST_F(MethodChannelTest, DestroyedChannelReleasesItsHandler)
{
    auto owner = std::make_unique<MethodChannel>(*pair.host, "app.zarn/vpn/other");
    auto token = std::make_shared<int>(0);
    owner->setMethodCallHandler(
        [token](const MethodCall &, std::unique_ptr<MethodResult> result) { result->success(*token); });
    // After token.reset() the handler's copy is the last owner, so the weak pointer expires only
    // if destroying the channel also destroys the handler.
    const std::weak_ptr<int> watch = token;
    token.reset();
    owner.reset();
    EXPECT_TRUE(watch.expired());

    MethodChannel caller(*pair.app, "app.zarn/vpn/other");
    std::vector<MethodReply> replies;
    caller.invokeMethod("start", {}, [&](MethodReply reply) { replies.push_back(std::move(reply)); });
    queue.drain();
    EXPECT_EQ(replies, std::vector{MethodReply::notImplemented()});
}

// The host answers from its worker thread; the answer still arrives on the executor's thread.
TEST(MethodChannelThreadTest, ResultAnsweredOnAnotherThread)
{
    testing::ThreadSafeQueueExecutor queue;
    MessengerPair pair = makeMessengerPair(queue.executor());
    MethodChannel host(*pair.host, "app.zarn/vpn");
    MethodChannel app(*pair.app, "app.zarn/vpn");
    std::thread worker;
    host.setMethodCallHandler([&](const MethodCall &, std::unique_ptr<MethodResult> result) {
        // The result is move-only, which makes the lambda move-only too; std::thread accepts that,
        // whereas std::function would not.
        worker = std::thread([result = std::move(result)] { result->success("started"); });
    });
    const auto testThread = std::this_thread::get_id();
    std::optional<MethodReply> reply;
    app.invokeMethod("start", {}, [&](MethodReply answer) {
        // Only runUntil() runs queued tasks, so the reply is handled on the test thread although
        // the worker produced it.
        EXPECT_EQ(std::this_thread::get_id(), testThread);
        reply = std::move(answer);
    });

    // Deliberately not an ASSERT: returning early would destroy a joinable std::thread, which
    // terminates the program. The deadline keeps a lost reply from hanging the test.
    EXPECT_TRUE(queue.runUntil(std::chrono::steady_clock::now() + 10s, [&] { return reply.has_value(); }));
    // If the handler never ran, worker holds no thread and join() would throw.
    if (worker.joinable())
        worker.join();
    EXPECT_EQ(reply, MethodReply::success("started"));
}

} // namespace
} // namespace zarn::channel
