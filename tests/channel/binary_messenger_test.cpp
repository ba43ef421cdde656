/*
 * Checks a pair of connected messenger ends: a message sent at one end goes to the handler
 * registered under the same channel name at the other, and the answer travels back to the sender's
 * callback. Both directions pass through a queue that the tests run by hand, so they can look at
 * the state between sending, delivery and reply. The later tests change handlers or destroy an end
 * while work is still queued or a reply is still owed.
 */
#include "channel/binary_messenger.h"

#include "queue_executor.h"

#include <gtest/gtest.h>

#include <optional>

namespace zarn::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

class BinaryMessengerTest : public ::testing::Test {
protected:
    // The queue comes before the pair because the pair's initialiser takes its executor; it is
    // also destroyed after the pair. Each test gets a fresh fixture, so no handlers or queued work
    // carry over.
    testing::QueueExecutor queue;
    MessengerPair pair = makeMessengerPair(queue.executor());
};

TEST_F(BinaryMessengerTest, DeliversToTheOtherEndOnlyThroughTheExecutor)
{
    std::vector<std::string> received;
    pair.host->setMessageHandler("app.zarn/vpn/status", [&](const Bytes &message, BinaryReply) {
        received.push_back("host:" + std::string(message.begin(), message.end()));
    });
    pair.app->setMessageHandler("app.zarn/vpn/status", [&](const Bytes &message, BinaryReply) {
        received.push_back("app:" + std::string(message.begin(), message.end()));
    });

    // Both ends listen on the same name, so the prefix shows who received what. Alternating the
    // senders also checks that the order holds across both directions, not just within one.
    pair.app->send("app.zarn/vpn/status", Bytes{'1'});
    pair.host->send("app.zarn/vpn/status", Bytes{'2'});
    pair.app->send("app.zarn/vpn/status", Bytes{'3'});
    EXPECT_TRUE(received.empty()) << "delivered inside send()";

    queue.drain();
    EXPECT_EQ(received, (std::vector<std::string>{"host:1", "app:2", "host:3"}));
}

TEST_F(BinaryMessengerTest, ReplyIsPostedAndCountsOnce)
{
    pair.host->setMessageHandler("echo", [](const Bytes &message, BinaryReply reply) {
        reply(message);
        reply(Bytes{'x'}); // ignored
    });
    // A list rather than a single value, so a second reply would show up as an extra entry.
    std::vector<Bytes> replies;
    pair.app->send("echo", Bytes{'h', 'i'}, [&](Bytes reply) { replies.push_back(std::move(reply)); });

    // Runs the delivery alone. The answer given inside the handler becomes a task of its own,
    // which is why nothing has arrived yet.
    ASSERT_TRUE(queue.runOne()); // delivery: the handler answers at once
    EXPECT_TRUE(replies.empty()) << "reply ran inside the handler";
    queue.drain();
    EXPECT_EQ(replies, (std::vector<Bytes>{{'h', 'i'}}));
}

TEST_F(BinaryMessengerTest, HandlerMayAnswerLater)
{
    BinaryReply kept;
    pair.host->setMessageHandler("slow", [&](const Bytes &, BinaryReply reply) { kept = std::move(reply); });
    std::optional<Bytes> answer;
    pair.app->send("slow", Bytes{1}, [&](Bytes reply) { answer = std::move(reply); });
    queue.drain();
    // An assertion that ends the test, since the calls below need a real reply function.
    ASSERT_TRUE(kept);
    EXPECT_FALSE(answer);

    kept(Bytes{2});
    // Made before the first answer has been delivered: the first call must win even while its
    // result is still queued, so the sender sees 2, not 3.
    kept(Bytes{3});
    queue.drain();
    EXPECT_EQ(answer, Bytes{2});
}

TEST_F(BinaryMessengerTest, ChannelWithoutHandlerAnswersEmpty)
{
    pair.host->setMessageHandler("removed", [](const Bytes &, BinaryReply reply) { reply(Bytes{1}); });
    // An empty handler removes the one registered above, so its answer of 1 must not appear.
    pair.host->setMessageHandler("removed", {});
    std::vector<Bytes> replies;
    pair.app->send("nobody", Bytes{1}, [&](Bytes reply) { replies.push_back(std::move(reply)); });
    pair.app->send("removed", Bytes{1}, [&](Bytes reply) { replies.push_back(std::move(reply)); });
    // A handler on the sender's own end does not count.
    pair.app->setMessageHandler("own", [](const Bytes &, BinaryReply reply) { reply(Bytes{1}); });
    pair.app->send("own", Bytes{1}, [&](Bytes reply) { replies.push_back(std::move(reply)); });

    ASSERT_TRUE(queue.runOne());
    EXPECT_TRUE(replies.empty()) << "missing handler answered inline";
    queue.drain();
    // Three entries, each empty: the callback still runs when nobody handles the message, so a
    // sender is not left waiting.
    EXPECT_EQ(replies, (std::vector<Bytes>{{}, {}, {}}));
}

TEST_F(BinaryMessengerTest, HandlerIsLookedUpAtDelivery)
{
    std::optional<Bytes> answer;
    // Sent before any handler exists. It is still answered with 9, because the lookup happens when
    // the queued task runs and not in send().
    pair.app->send("late", Bytes{1}, [&](Bytes reply) { answer = std::move(reply); });
    pair.host->setMessageHandler("late", [](const Bytes &, BinaryReply reply) { reply(Bytes{9}); });
    queue.drain();
    EXPECT_EQ(answer, Bytes{9});
}

TEST_F(BinaryMessengerTest, HandlerMayReplaceItselfWhileRunning)
{
    int calls = 0;
    pair.host->setMessageHandler(
        "once", [&, alive = std::make_shared<int>(1)](const Bytes &, BinaryReply reply) {
            // Removing the handler from within its own call must not destroy the running closure.
            // The captured pointer is read afterwards to check that its captures are still alive.
            pair.host->setMessageHandler("once", {});
            ++calls;
            reply(Bytes{static_cast<std::uint8_t>(*alive)}); // still valid after the removal above
        });
    std::vector<Bytes> replies;
    pair.app->send("once", Bytes{}, [&](Bytes reply) { replies.push_back(std::move(reply)); });
    // Already queued when the first delivery removes the handler, so it finds none and gets the
    // empty answer.
    pair.app->send("once", Bytes{}, [&](Bytes reply) { replies.push_back(std::move(reply)); });
    queue.drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(replies, (std::vector<Bytes>{{1}, {}}));
}

TEST_F(BinaryMessengerTest, DestroyedReceiverAnswersEmpty)
{
    int handled = 0;
    pair.host->setMessageHandler("x", [&](const Bytes &, BinaryReply reply) {
        ++handled;
        reply(Bytes{1});
    });
    std::optional<Bytes> answer;
    pair.app->send("x", Bytes{}, [&](Bytes reply) { answer = std::move(reply); });
    // The message is queued but not delivered at this point, so its delivery has to cope with a
    // receiver that is gone.
    pair.host.reset();
    queue.drain();
    EXPECT_EQ(handled, 0);
    // An empty optional would not compare equal, so this also proves that the callback ran.
    EXPECT_EQ(answer, Bytes{});
}

TEST_F(BinaryMessengerTest, RepliesToADestroyedSenderAreDropped)
{
    BinaryReply kept;
    pair.host->setMessageHandler("x", [&](const Bytes &, BinaryReply reply) { kept = std::move(reply); });
    // The callback shares ownership of the flag, so it does not depend on this function's locals.
    auto replied = std::make_shared<bool>(false);
    pair.app->send("x", Bytes{}, [replied](Bytes) { *replied = true; });
    queue.drain();
    // The handler has run but not answered, so the reply is made only once its sender no longer
    // exists.
    pair.app.reset();
    kept(Bytes{1});
    queue.drain();
    EXPECT_FALSE(*replied);
}

// Run under the asan preset, this shows that queued work holds no dangling endpoint.
TEST_F(BinaryMessengerTest, QueuedWorkSurvivesBothEndpoints)
{
    BinaryReply kept;
    pair.host->setMessageHandler("x", [&](const Bytes &, BinaryReply reply) { kept = std::move(reply); });
    pair.app->send("x", Bytes{1}, [](Bytes) { ADD_FAILURE() << "reply after teardown"; });
    queue.drain();
    // Together with the unanswered first message, this leaves work at different stages: a reply
    // still owed, a delivery that expects an answer, and one in the other direction that does not.
    pair.app->send("x", Bytes{2}, [](Bytes) { ADD_FAILURE() << "reply after teardown"; });
    pair.host->send("y", Bytes{3});
    pair.host.reset();
    pair.app.reset();
    kept(Bytes{4});
    // The count must not be zero, otherwise the test would pass without running any leftover work.
    EXPECT_GT(queue.drain(), 0u);
}

} // namespace
} // namespace zarn::channel
