// The host's side of the user's endpoint on every OS: each peer's control calls reach the
// application's handler and its answers come back; nothing else of the host's channels is reachable
// from outside; and the server stops with peers still connected.
#include "host/control_server.h"

#include "channel/method_channel.h"
#include "channel/stream_messenger.h"
#include "control/control_client.h"
#include "control/control_protocol.h"
#include "ui_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zarn::host::test {
namespace {

platform::LocalEndpoint freshEndpoint()
{
    static std::atomic<int> next{0};
    std::string why;
    const auto endpoint = platform::userEndpoint(
        "zarn-server-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(next++),
        &why);
    EXPECT_TRUE(endpoint) << why;
    return endpoint.value_or(platform::LocalEndpoint{});
}

struct Served {
    Served() : endpoint(freshEndpoint()), messengers(channel::makeMessengerPair(queue.poster()))
    {
        bool taken = false;
        std::string why;
        listener = platform::claimEndpoint(endpoint, &taken, &why);
        EXPECT_TRUE(listener) << why;
        // The application: answers every control call with its method's name, and counts what
        // reaches a channel the host serves to it.
        messengers.app->setMessageHandler(
            control::kControlChannel,
            [](const std::vector<std::uint8_t> &message, channel::BinaryReply reply) {
                const auto call = channel::StandardMethodCodec::decodeMethodCall(message);
                reply(channel::StandardMethodCodec::encodeReply(
                    channel::MethodReply::success(call.value->method)));
            });
        messengers.app->setMessageHandler(
            "app.zarn/vpn/status", [this](const std::vector<std::uint8_t> &, channel::BinaryReply reply) {
                ++strayMessages;
                reply({});
            });
    }

    UiQueue queue;
    platform::LocalEndpoint endpoint;
    channel::MessengerPair messengers;
    platform::LocalListenerHandle listener;
    int strayMessages = 0;
};

// A peer that stays connected and sends what it is told, on any channel.
struct Peer {
    explicit Peer(const platform::LocalEndpoint &endpoint)
    {
        platform::ConnectStatus status = platform::ConnectStatus::failed;
        stream.reset(platform::connectTo(endpoint, 2s, &status, nullptr).release(),
                     platform::LocalStreamDeleter{});
        EXPECT_TRUE(stream);
        messenger = std::make_unique<channel::StreamMessenger>(
            queue.poster(), [stream = stream](std::span<const std::uint8_t> frame) {
                return platform::writeAll(*stream, frame);
            });
    }

    // Sends and waits for the answer, running the server's UI thread (`served`) meanwhile.
    std::optional<std::vector<std::uint8_t>> ask(UiQueue &served, const std::string &channel,
                                                 std::vector<std::uint8_t> message)
    {
        std::optional<std::vector<std::uint8_t>> answer;
        messenger->send(channel, std::move(message),
                        [&](std::vector<std::uint8_t> bytes) { answer = std::move(bytes); });
        std::atomic<bool> read{false};
        std::thread reader([&] {
            std::uint8_t buffer[256];
            const platform::ReadOutcome outcome = platform::readSome(*stream, buffer, 5s);
            if (outcome.status == platform::ReadStatus::bytes)
                messenger->receive(std::span(buffer, outcome.count));
            read = true;
            served.post([] {}); // wakes the UI thread to see it done
        });
        served.runUntil([&] { return read.load(); }, 5s);
        reader.join();
        queue.drain();
        return answer;
    }

    std::shared_ptr<platform::LocalStream> stream;
    UiQueue queue;
    std::unique_ptr<channel::StreamMessenger> messenger;
};

TEST(ControlServerContract, PeersReachTheApplicationsControlChannelAndNothingElse)
{
    Served served;
    ControlServer server(std::move(served.listener), *served.messengers.host, served.queue.poster());

    for (const char *method : {"status", "show"}) {
        std::promise<control::CallOutcome> answered;
        std::thread caller([&] {
            answered.set_value(control::callRunningClient(served.endpoint, {method, {}}, 2s, 5s));
            served.queue.post([] {}); // wakes the UI thread to see it done
        });
        auto call = answered.get_future();
        const bool done =
            served.queue.runUntil([&] { return call.wait_for(0s) == std::future_status::ready; });
        caller.join();
        ASSERT_TRUE(done);
        const control::CallOutcome outcome = call.get();
        ASSERT_EQ(outcome.status, control::CallOutcome::Status::answered) << outcome.why;
        EXPECT_EQ(outcome.reply, channel::MethodReply::success(method));
    }

    // A peer that writes on a channel of the host's own (here: the tunnel's status events).
    Peer peer(served.endpoint);
    const auto answer = peer.ask(served.queue, "app.zarn/vpn/status", {1, 2, 3});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty()) << "answered as if handled";
    EXPECT_EQ(served.strayMessages, 0);
}

TEST(ControlServerContract, StopsWithAPeerStillConnected)
{
    Served served;
    auto server = std::make_unique<ControlServer>(std::move(served.listener), *served.messengers.host,
                                                  served.queue.poster());
    // A peer that the server has let in (it answered), and that stays connected.
    Peer idle(served.endpoint);
    ASSERT_TRUE(idle.ask(served.queue, control::kControlChannel,
                         channel::StandardMethodCodec::encodeMethodCall({"status", {}})));

    auto stopping = std::async(std::launch::async, [&] { server.reset(); });
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
    std::uint8_t buffer[4];
    EXPECT_EQ(platform::readSome(*idle.stream, buffer, 5s).status, platform::ReadStatus::end);
    EXPECT_EQ(control::callRunningClient(served.endpoint, {"status", {}}, 1s, 1s).status,
              control::CallOutcome::Status::notRunning);
}

} // namespace
} // namespace zarn::host::test
