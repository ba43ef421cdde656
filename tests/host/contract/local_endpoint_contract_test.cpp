// The client's per-user endpoint on every OS: one claim at a time, a stream that carries bytes both
// ways, and the waits that another thread has to be able to end. Each case names its own endpoint.
#include "platform/local_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

LocalEndpoint freshEndpoint()
{
    static std::atomic<int> next{0};
    const std::string name = "zarn-contract-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                             "-" + std::to_string(next++);
    std::string why;
    const std::optional<LocalEndpoint> endpoint = userEndpoint(name, &why);
    EXPECT_TRUE(endpoint) << why;
    return endpoint.value_or(LocalEndpoint{});
}

ConnectStatus statusOf(const LocalEndpoint &endpoint)
{
    ConnectStatus status = ConnectStatus::failed;
    connectTo(endpoint, 1s, &status, nullptr);
    return status;
}

TEST(LocalEndpointContract, OneClaimAtATimeAndTheStreamCarriesBytesBothWays)
{
    const LocalEndpoint endpoint = freshEndpoint();
    EXPECT_EQ(statusOf(endpoint), ConnectStatus::notRunning);
    bool taken = true;
    std::string why;
    LocalListenerHandle first = claimEndpoint(endpoint, &taken, &why);
    ASSERT_TRUE(first) << why;
    EXPECT_FALSE(taken);
    EXPECT_FALSE(claimEndpoint(endpoint, &taken, &why));
    EXPECT_TRUE(taken) << why;

    // Two peers one after the other: the listener is ready for the next as soon as one is in.
    auto served = std::async(std::launch::async, [&] {
        std::size_t total = 0;
        for (int peer = 0; peer < 2; ++peer) {
            LocalStreamHandle stream = acceptNext(*first, nullptr);
            std::uint8_t buffer[16];
            const ReadOutcome read = stream ? readSome(*stream, buffer, 5s) : ReadOutcome{};
            if (read.status == ReadStatus::bytes)
                writeAll(*stream, std::span(buffer, read.count));
            total += read.count;
        }
        return total;
    });
    for (const std::string text : {"hello", "again"}) {
        ConnectStatus status = ConnectStatus::failed;
        LocalStreamHandle client = connectTo(endpoint, 2s, &status, &why);
        ASSERT_EQ(status, ConnectStatus::connected) << why;
        ASSERT_TRUE(
            writeAll(*client, std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size())));
        std::uint8_t echo[16];
        const ReadOutcome back = readSome(*client, echo, 5s);
        ASSERT_EQ(back.status, ReadStatus::bytes);
        EXPECT_EQ(std::string(echo, echo + back.count), text);
        // The server's end went with its handle: the client reads the end of the stream.
        EXPECT_EQ(readSome(*client, echo, 5s).status, ReadStatus::end);
    }
    EXPECT_EQ(served.get(), 10u);

    first.reset();
    EXPECT_EQ(statusOf(endpoint), ConnectStatus::notRunning);
    EXPECT_TRUE(claimEndpoint(endpoint, &taken, &why)) << why;
}

TEST(LocalEndpointContract, WaitsEndWhenAnotherThreadAsks)
{
    const LocalEndpoint endpoint = freshEndpoint();
    bool taken = false;
    std::string why;
    LocalListenerHandle listener = claimEndpoint(endpoint, &taken, &why);
    ASSERT_TRUE(listener) << why;

    ConnectStatus status = ConnectStatus::failed;
    LocalStreamHandle client = connectTo(endpoint, 1s, &status, &why);
    ASSERT_TRUE(client) << why;
    std::uint8_t buffer[4];
    EXPECT_EQ(readSome(*client, buffer, 50ms).status, ReadStatus::timedOut);
    auto reading =
        std::async(std::launch::async, [&] { return readSome(*client, buffer, std::nullopt).status; });
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
    interrupt(*client);
    ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reading.get(), ReadStatus::end);

    // The peer above is waiting to be let in; once it is, the next wait blocks until stopped.
    LocalStreamHandle first = acceptNext(*listener, &why);
    ASSERT_TRUE(first) << why;
    auto accepting =
        std::async(std::launch::async, [&] { return acceptNext(*listener, nullptr) == nullptr; });
    EXPECT_EQ(accepting.wait_for(100ms), std::future_status::timeout);
    stopAccepting(*listener);
    ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(accepting.get());
}

} // namespace
} // namespace zarn::platform
