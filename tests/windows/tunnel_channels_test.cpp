// The tunnel channel contract on Windows as the application sees it: a real messenger pair, the
// test's thread as the UI thread, and the test core as a real child process.
#include "host/tunnel_channels.h"

#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "platform/platform.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

namespace zarn::host::test {
namespace {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodReply;

// Renders a value as text so that whole transcripts can be compared as strings. The kinds are
// tried in turn and maps recurse, so a map of phase to "connecting" and stage to "handshake" gives
// "{phase:connecting,stage:handshake}". Strings get no quotes, and entries keep the map's own
// iteration order.
std::string describe(const EncodableValue &value)
{
    if (value.isNull())
        return "null";
    if (const auto *text = value.asString())
        return *text;
    if (const auto *flag = value.asBool())
        return *flag ? "true" : "false";
    // The suffix keeps a 32-bit integer apart from a string with the same digits: -1 reads
    // "-1i32", the text "-1" reads "-1".
    if (const auto *number = value.asInt32())
        return std::to_string(*number) + "i32";
    if (const auto *map = value.asMap()) {
        std::string text = "{";
        // The text holds just the opening brace before the first entry, so a size above 1 means
        // that a comma is due.
        for (const auto &[key, entry] : *map)
            text += (text.size() > 1 ? "," : "") + describe(key) + ":" + describe(entry);
        return text + "}";
    }
    // Lists have no branch of their own and end here too.
    return "<other>";
}

// Joins everything the caller would receive into one line. Error details are always printed, which
// is why the expected error lines in the tests end in "null" when the host sends none.
std::string describe(const MethodReply &reply)
{
    switch (reply.kind) {
    case MethodReply::Kind::Success:
        return "ok " + describe(reply.value);
    case MethodReply::Kind::Error:
        return "error " + reply.code + " " + reply.message + " " + describe(reply.details);
    case MethodReply::Kind::NotImplemented:
        break;
    }
    return "not-implemented";
}

// Each test gets its own folders, UI queue, messenger pair, supervisor and host channels. Calls go
// in through `app`, events come back through `status`, and both can write to `transcript`, so one
// comparison checks contents and order together.
class TunnelChannelsTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so the supervisor already knows its paths before the
    // core is put there. A fatal failure here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(platform::isElevated())
            << "this process has no elevated token: the start tests cannot run";
        folders.installCore();
    }

    static EncodableValue startArguments()
    {
        // The config travels as a string that contains JSON, not as a nested map; the bad-argument
        // cases below show that any other type is refused.
        return EncodableMap{
            {"config", R"({"log":{"level":"info"}})"}, {"nodeId", "de-1"}, {"city", "Berlin"}};
    }

    // Calls a method from the application's side; the reply lands in the transcript.
    void call(const std::string &method, EncodableValue arguments = {})
    {
        // The method name is captured by value because the reply arrives after this function has
        // returned. The reply is written to the transcript before it is counted, so once the
        // counts agree the text is there.
        app.invokeMethod(method, std::move(arguments), [this, method](MethodReply reply) {
            transcript.push_back("reply " + method + ": " + describe(reply));
            ++replies;
        });
        ++calls;
    }

    // Runs the UI queue until every call so far is answered.
    void awaitReplies()
    {
        // Compares totals, so it waits for every outstanding call and not just the latest one. A
        // fatal failure ends only this helper; the test that called it carries on.
        ASSERT_TRUE(ui.runUntil([this] { return replies == calls; }));
    }

    channel::Subscription listenToStatus(std::vector<std::string> &into)
    {
        // The vector is captured by reference and has to outlive the deliveries. Passing
        // `transcript` interleaves events with replies; passing another vector keeps the events of
        // one listener apart.
        return status.listen(
            {}, [&into](const EncodableValue &event) { into.push_back("event " + describe(event)); });
    }

    // An answer to `method` right now, the UI queue run until it arrives.
    std::string ask(const std::string &method)
    {
        call(method);
        awaitReplies();
        return transcript.back();
    }

    // The order of these members matters: they are constructed from top to bottom and destroyed in
    // reverse. The channels are built from the messenger, the supervisor and the queue's poster,
    // so those come first and go last.
    CoreFolders folders;
    UiQueue ui;
    channel::MessengerPair pair = channel::makeMessengerPair(ui.poster());
    CoreSupervisor supervisor{folders.paths()};
    std::unique_ptr<TunnelChannels> channels = RegisterTunnelChannels(*pair.host, supervisor, ui.poster());
    channel::MethodChannel app{*pair.app, "app.zarn/vpn"};
    channel::EventChannel status{*pair.app, "app.zarn/vpn/status"};
    std::vector<std::string> transcript; // events (when listened to here) and replies, as they arrive
    int calls = 0;
    int replies = 0;
};

TEST_F(TunnelChannelsTest, StartReportsHandshakeThenEncryptingThenReplies)
{
    // The listener has to be in place before the call, since events sent without one are not kept
    // for later.
    auto listening = listenToStatus(transcript);
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:connecting,stage:handshake}",
                              "event {phase:connecting,stage:encrypting}",
                              "reply start: ok null",
                          }));
    // The reply must leave exactly one core running, and the configuration file must already be
    // gone from disk while that core is still up.
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
}

TEST_F(TunnelChannelsTest, FailedStartSendsTheErrorEventThenTheErrorReply)
{
    // Set before the start call, so that the core process it creates finds the variable. The
    // phrase has to come out as the code tun_busy with a message meant for the user, and the
    // encrypting stage must not be reported.
    ScopedEnvironment fail(L"ZARN_TESTCORE_PHRASE",
                           std::string("configure tun interface: Cannot create a file when that file already "
                                       "exists."));
    auto listening = listenToStatus(transcript);
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(
        transcript,
        (std::vector<std::string>{
            "event {phase:connecting,stage:handshake}",
            "event {code:tun_busy,phase:error}",
            "reply start: error tun_busy Another VPN adapter is holding the tunnel. Close other VPN apps "
            "and try again. null",
        }));
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
}

TEST_F(TunnelChannelsTest, MissingCoreIsReportedWithTheWindowsMessage)
{
    // SetUp has installed the core and the supervisor already exists, so its absence can only be
    // noticed by the start itself. The handshake event therefore still comes first.
    std::filesystem::remove(folders.core());
    auto listening = listenToStatus(transcript);
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:connecting,stage:handshake}",
                              "event {code:missing_core,phase:error}",
                              "reply start: error missing_core sing-box.exe is not next to the app. Run "
                              "tools/download_singbox_windows.ps1. null",
                          }));
}

TEST_F(TunnelChannelsTest, StopWithoutCoreStillReportsBothPhases)
{
    auto listening = listenToStatus(transcript);
    // Stop takes no arguments; the list shows that whatever is passed along does not turn into an
    // error.
    call("stop", EncodableList{"ignored"});
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:disconnecting}",
                              "event {phase:disconnected}",
                              "reply stop: ok null",
                          }));
}

TEST_F(TunnelChannelsTest, BadStartArgumentsAreRefusedWithoutEventsOrFiles)
{
    struct Case {
        EncodableValue arguments;
        std::string reply;
    };
    // The kind of the arguments is judged first, then the config. A valid map inside a list or
    // JSON as a bare string is no map; an empty string, a number and a key in another case all
    // count as a missing config.
    const std::vector<Case> cases{
        {EncodableValue(), "reply start: error bad_args start requires a map null"},
        {EncodableList{EncodableMap{{"config", "{}"}}},
         "reply start: error bad_args start requires a map null"},
        {EncodableValue("{}"), "reply start: error bad_args start requires a map null"},
        {EncodableMap{}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"config", ""}}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"config", 7}}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"Config", "{}"}}, "reply start: error bad_args missing config null"},
    };
    auto listening = listenToStatus(transcript);
    for (const Case &c : cases) {
        // Only the text is reset. The call and reply counters run on, because awaitReplies
        // compares their totals.
        transcript.clear();
        call("start", c.arguments);
        awaitReplies();
        // Comparing the whole transcript with a single reply also proves that no event was sent
        // before it.
        EXPECT_EQ(transcript, std::vector<std::string>{c.reply}) << describe(c.arguments);
    }
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
    EXPECT_FALSE(std::filesystem::exists(folders.logFile()));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(TunnelChannelsTest, MethodNamesMatchExactly)
{
    EXPECT_EQ(ask("ping"), "reply ping: ok -1i32");
    // Near misses: other capitals, a trailing space, no name at all. The check for processes
    // afterwards shows that "Start" did not start anything despite its answer.
    for (const std::string name : {"Start", "STOP", "Ping", "corealive", "start ", "", "listen"})
        EXPECT_EQ(ask(name), "reply " + name + ": not-implemented");
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(TunnelChannelsTest, CallsAreAnsweredStrictlyInArrivalOrder)
{
    auto listening = listenToStatus(transcript);
    // All sent before the UI queue runs once: each waits for the one before. The second start
    // replaces the first core without any stop events.
    call("start", startArguments());
    // The later calls include some that need no core, such as ping, the refused start and the
    // unknown name. They too must wait their turn instead of being answered ahead of the slow
    // starts.
    call("start", startArguments());
    call("coreAlive");
    call("stop");
    call("ping");
    call("start", EncodableMap{});
    call("unknown");
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:connecting,stage:handshake}",
                              "event {phase:connecting,stage:encrypting}",
                              "reply start: ok null",
                              "event {phase:connecting,stage:handshake}",
                              "event {phase:connecting,stage:encrypting}",
                              "reply start: ok null",
                              "reply coreAlive: ok true",
                              "event {phase:disconnecting}",
                              "event {phase:disconnected}",
                              "reply stop: ok null",
                              "reply ping: ok -1i32",
                              "reply start: error bad_args missing config null",
                              "reply unknown: not-implemented",
                          }));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(TunnelChannelsTest, WithoutListenerCallsWorkAndNothingIsBuffered)
{
    call("start", startArguments());
    call("stop");
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{"reply start: ok null", "reply stop: ok null"}));

    std::vector<std::string> late;
    auto listening = listenToStatus(late);
    ask("ping"); // anything queued for the new listener would arrive before this reply
    EXPECT_TRUE(late.empty());
}

TEST_F(TunnelChannelsTest, NewListenerReplacesTheOldOne)
{
    std::vector<std::string> first;
    std::vector<std::string> second;
    // The first subscription stays held while the second is made, so it is the replacement, not a
    // cancellation, that silences it. Each stop sends two events, so a count that stays at 2 means
    // nothing more arrived.
    auto firstListening = listenToStatus(first);
    ask("stop");
    ASSERT_EQ(first.size(), 2u);

    auto secondListening = listenToStatus(second);
    ask("stop");
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second,
              (std::vector<std::string>{"event {phase:disconnecting}", "event {phase:disconnected}"}));

    secondListening.cancel();
    ask("stop");
    EXPECT_EQ(second.size(), 2u);
}

TEST_F(TunnelChannelsTest, TrafficChannelAcceptsAListenerAndStaysSilent)
{
    channel::EventChannel traffic{*pair.app, "app.zarn/vpn/traffic"};
    std::vector<std::string> received;
    // Errors are recorded in the same vector as events, so a refused subscription would show up in
    // the final check as well.
    auto listening = traffic.listen(
        {}, [&](const EncodableValue &event) { received.push_back(describe(event)); },
        [&](const channel::StreamError &error) { received.push_back("error " + error.code); });
    call("start", startArguments());
    call("stop");
    awaitReplies();
    EXPECT_TRUE(listening.active());
    EXPECT_TRUE(received.empty());
}

TEST_F(TunnelChannelsTest, CoreAliveFollowsTheCoreThroughItsOwnExitAndStop)
{
    // The delay has to be long enough for the first coreAlive question to find the core running,
    // and short against the ten seconds allowed for noticing its exit.
    ScopedEnvironment exitLater(L"ZARN_TESTCORE_EXIT_AFTER_MS", std::string("1500"));
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
    call("start", startArguments());
    awaitReplies();
    ASSERT_EQ(transcript.back(), "reply start: ok null");
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok true");
    // Each round of the poll sends a fresh coreAlive call and runs the UI queue until it is
    // answered. The stop afterwards meets a core that has already ended and must leave the answer
    // at false.
    EXPECT_TRUE(pollUntil([this] { return ask("coreAlive") == "reply coreAlive: ok false"; }, 10s));
    ask("stop");
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
}

TEST_F(TunnelChannelsTest, TeardownStopsTheCore)
{
    call("start", startArguments());
    awaitReplies();
    auto running = processesRunning(folders.core());
    ASSERT_EQ(running.size(), 1u);
    // The process is watched before the stop, so that its end can still be observed afterwards.
    WatchedProcess first(running.front());

    // The check on the process follows at once, with no run of the UI queue in between: the call
    // may return only when the core has ended. The channels stay usable, as the next start shows,
    // and destroying them has to stop the core in the same way.
    channels->StopCoreAndWait();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(first.ended());

    call("start", startArguments());
    awaitReplies();
    running = processesRunning(folders.core());
    ASSERT_EQ(running.size(), 1u);
    WatchedProcess second(running.front());
    channels.reset();
    EXPECT_TRUE(second.ended());
}

TEST_F(TunnelChannelsTest, TeardownAnswersCallsStillInFlight)
{
    call("start", startArguments());
    call("ping");
    ui.drain(); // both calls reach the host and wait on the worker
    // Destroyed before their replies reach the UI thread: the worker still finishes both, their
    // replies are dropped with the object, and each call still gets exactly one answer.
    channels.reset();
    EXPECT_TRUE(ui.runUntil([this] { return replies == calls; }));
    EXPECT_EQ(transcript,
              (std::vector<std::string>{"reply start: not-implemented", "reply ping: not-implemented"}));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

} // namespace
} // namespace zarn::host::test
