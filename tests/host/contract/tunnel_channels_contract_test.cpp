// The tunnel channel contract as the application sees it, on both legs: a real messenger pair, the
// test's thread as the UI thread, and the stand-in core as a real child process. Every case runs
// over each transport of the system: the channels served in process, and (Linux) served by the
// tunnel helper behind the window's forwarder. Cases that start a core need administrator rights;
// every other case runs on an ordinary account too.
#include "host/tunnel_channels.h"

#include "host_test_support.h"
#include "platform/platform.h"

#include "channel/event_channel.h"
#include "channel/method_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace zarn::host::test {
namespace {

using channel::EncodableList;
using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodReply;

class TunnelChannelsTest : public ::testing::TestWithParam<TunnelTransport> {
protected:
    void SetUp() override { folders.installStubCore(); }

    static EncodableValue startArguments()
    {
        return EncodableMap{{"config", coreDocument()}, {"nodeId", "de-1"}, {"city", "Berlin"}};
    }

    // Calls a method from the application's side; the reply lands in the transcript.
    void call(const std::string &method, EncodableValue arguments = {})
    {
        app.invokeMethod(method, std::move(arguments), [this, method](MethodReply reply) {
            transcript.push_back("reply " + method + ": " + describe(reply));
            ++replies;
        });
        ++calls;
    }

    // Runs the UI queue until every call so far is answered.
    void awaitReplies()
    {
        ASSERT_TRUE(ui.runUntil([this] { return replies == calls; }));
    }

    channel::Subscription listenToStatus(std::vector<std::string> &into)
    {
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

    // The single running core of the program folder; 0 when there is none or more than one.
    std::int64_t runningCore() const
    {
        const auto running = processesRunning(folders.core());
        return running.size() == 1 ? running.front() : 0;
    }

    bool inProcess() const { return GetParam() == TunnelTransport::InProcess; }

    CoreFolders folders;
    ScopedEnvironment helperRuntime{"ZARN_HELPER_RUNTIME_DIR", folders.data().string()};
    UiQueue ui;
    channel::MessengerPair pair = channel::makeMessengerPair(ui.poster());
    CoreSupervisor supervisor{folders.paths()};
    std::unique_ptr<TunnelService> channels = serveTunnelOver(GetParam(), *pair.host, supervisor, ui.poster(), folders);
    channel::MethodChannel app{*pair.app, "app.zarn/vpn"};
    channel::EventChannel status{*pair.app, "app.zarn/vpn/status"};
    std::vector<std::string> transcript; // events (when listened to here) and replies, as they arrive
    int calls = 0;
    int replies = 0;
};

// The cases that start a core.
class TunnelChannelsStartTest : public TunnelChannelsTest {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "starting a core needs administrator rights (root or CAP_NET_ADMIN)";
        TunnelChannelsTest::SetUp();
    }
};

TEST_P(TunnelChannelsTest, StopWithoutCoreStillReportsBothPhases)
{
    auto listening = listenToStatus(transcript);
    call("stop", EncodableList{"ignored"});
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:disconnecting}",
                              "event {phase:disconnected}",
                              "reply stop: ok null",
                          }));
}

TEST_P(TunnelChannelsTest, BadStartArgumentsAreRefusedWithoutEventsOrFiles)
{
    struct Case {
        EncodableValue arguments;
        std::string reply;
    };
    const std::vector<Case> cases{
        {EncodableValue(), "reply start: error bad_args start requires a map null"},
        {EncodableList{EncodableMap{{"config", "{}"}}},
         "reply start: error bad_args start requires a map null"},
        {EncodableValue("{}"), "reply start: error bad_args start requires a map null"},
        {EncodableMap{}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"config", ""}}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"config", 7}}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"config", EncodableValue()}}, "reply start: error bad_args missing config null"},
        {EncodableMap{{"Config", "{}"}}, "reply start: error bad_args missing config null"},
    };
    auto listening = listenToStatus(transcript);
    for (const Case &c : cases) {
        transcript.clear();
        call("start", c.arguments);
        awaitReplies();
        EXPECT_EQ(transcript, std::vector<std::string>{c.reply}) << describe(c.arguments);
    }
    EXPECT_FALSE(std::filesystem::exists(folders.logFile()));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_P(TunnelChannelsTest, MethodNamesMatchExactly)
{
    EXPECT_EQ(ask("ping"), "reply ping: ok -1i32");
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
    for (const std::string name : {"Start", "STOP", "Ping", "corealive", "start ", "", "listen"})
        EXPECT_EQ(ask(name), "reply " + name + ": not-implemented");
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_P(TunnelChannelsTest, WithoutListenerCallsWorkAndNothingIsBuffered)
{
    call("stop");
    call("ping");
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{"reply stop: ok null", "reply ping: ok -1i32"}));

    std::vector<std::string> late;
    auto listening = listenToStatus(late);
    ask("ping"); // anything queued for the new listener would arrive before this reply
    EXPECT_TRUE(late.empty());
}

TEST_P(TunnelChannelsTest, NewListenerReplacesTheOldOne)
{
    std::vector<std::string> first;
    std::vector<std::string> second;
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

TEST_P(TunnelChannelsTest, TrafficChannelAcceptsAListenerAndStaysSilent)
{
    channel::EventChannel traffic{*pair.app, "app.zarn/vpn/traffic"};
    std::vector<std::string> received;
    auto listening = traffic.listen(
        {}, [&](const EncodableValue &event) { received.push_back(describe(event)); },
        [&](const channel::StreamError &error) { received.push_back("error " + error.code); });
    // With rights a core starts and stops; without, the start fails: neither says a word here.
    call("start", startArguments());
    call("stop");
    awaitReplies();
    EXPECT_TRUE(listening.active());
    EXPECT_TRUE(received.empty());
}

TEST_P(TunnelChannelsTest, TeardownAnswersCallsStillInFlight)
{
    call("start", startArguments());
    call("ping");
    ui.runQueued(); // both calls reach the host; their replies, however quick, stay queued
    // Destroyed before their replies reach the UI thread: the worker still finishes both, their
    // replies are dropped with the object, and each call still gets exactly one answer.
    channels.reset();
    EXPECT_TRUE(ui.runUntil([this] { return replies == calls; }));
    EXPECT_EQ(transcript,
              (std::vector<std::string>{"reply start: not-implemented", "reply ping: not-implemented"}));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_P(TunnelChannelsStartTest, StartReportsHandshakeThenEncryptingThenReplies)
{
    auto listening = listenToStatus(transcript);
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "event {phase:connecting,stage:handshake}",
                              "event {phase:connecting,stage:encrypting}",
                              "reply start: ok null",
                          }));
    EXPECT_NE(runningCore(), 0);
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok true");
}

TEST_P(TunnelChannelsStartTest, FailedStartSendsTheErrorEventThenTheErrorReply)
{
    // Channels over a supervisor that waits for the core's death however slowly it starts.
    channels.reset();
    CoreSupervisor patientSupervisor{folders.paths(), kEarlyDeathWait};
    channels = serveTunnelOver(GetParam(), *pair.host, patientSupervisor, ui.poster(), folders);

    const auto failing = CoreBehaviour::failingWith(
        "configure tun interface: Cannot create a file when that file already exists.");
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
    channels.reset(); // before the supervisor it uses
}

TEST_P(TunnelChannelsStartTest, MissingCoreIsReportedWithThisSystemsMessage)
{
    std::filesystem::remove(folders.core());
    auto listening = listenToStatus(transcript);
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript,
              (std::vector<std::string>{
                  "event {phase:connecting,stage:handshake}",
                  "event {code:missing_core,phase:error}",
                  "reply start: error missing_core " + std::string(platform::missingCoreMessage()) + " null",
              }));
}

TEST_P(TunnelChannelsStartTest, CallsAreAnsweredStrictlyInArrivalOrder)
{
    auto listening = listenToStatus(transcript);
    // All sent before the UI queue runs once: each waits for the one before. The second start
    // replaces the first core without any stop events.
    call("start", startArguments());
    call("start", startArguments());
    call("coreAlive");
    call("stop");
    call("ping");
    call("coreAlive");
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
                              "reply coreAlive: ok false",
                              "reply start: error bad_args missing config null",
                              "reply unknown: not-implemented",
                          }));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_P(TunnelChannelsStartTest, CoreAliveFollowsTheCoreThroughItsOwnExitAndStop)
{
    const auto exitingLater = CoreBehaviour::exitingAfter(1500ms);
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
    call("start", startArguments());
    awaitReplies();
    ASSERT_EQ(transcript.back(), "reply start: ok null");
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok true");
    EXPECT_TRUE(pollUntil([this] { return ask("coreAlive") == "reply coreAlive: ok false"; }, 10s));
    ask("stop");
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
}

TEST_P(TunnelChannelsStartTest, HandlerReturnsWhileTheCoreIsStarting)
{
    if (!inProcess())
        GTEST_SKIP() << "about the in-process handler and its worker; the forwarder never blocks on a start";
    auto *inProcessChannels = static_cast<TunnelChannels *>(channels.get());
    std::vector<std::string> answers;
    auto result = std::make_unique<channel::MethodResult>(
        [&answers](MethodReply reply) { answers.push_back(describe(reply)); });
    const auto before = std::chrono::steady_clock::now();
    inProcessChannels->HandleTunnelCall({"start", startArguments()}, std::move(result));
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_LT(returned - before, 100ms); // the start itself takes at least 500 ms
    EXPECT_TRUE(answers.empty());

    ASSERT_TRUE(ui.runUntil([&] { return !answers.empty(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(answers, std::vector<std::string>{"ok null"});
}

TEST_P(TunnelChannelsStartTest, StopOfACoreThatWillNotEndIsAnsweredWithinItsBound)
{
    const auto stubborn = CoreBehaviour::ignoringStopRequests();
    call("start", startArguments());
    awaitReplies();
    ASSERT_EQ(transcript.back(), "reply start: ok null");
    const std::int64_t core = runningCore();
    ASSERT_NE(core, 0);

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(ask("stop"), "reply stop: ok null");
    // 400 ms for the core, and a margin for a busy machine; the kill is waited for after the reply.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 800ms);
    // The next call runs after that wait: by its reply the core has left no trace.
    EXPECT_EQ(ask("ping"), "reply ping: ok -1i32");
    EXPECT_TRUE(processGone(core));
}

TEST_P(TunnelChannelsStartTest, TeardownStopsTheCore)
{
    call("start", startArguments());
    awaitReplies();
    const std::int64_t first = runningCore();
    ASSERT_NE(first, 0);
    WatchedProcess firstWatch(first);

    channels->StopCoreAndWait();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(firstWatch.ended());

    call("start", startArguments());
    awaitReplies();
    const std::int64_t second = runningCore();
    ASSERT_NE(second, 0);
    WatchedProcess secondWatch(second);
    channels.reset();
    EXPECT_TRUE(secondWatch.ended());
}

std::string nameOf(const ::testing::TestParamInfo<TunnelTransport> &info)
{
    return transportName(info.param);
}

// The leak guard as the channels drive it, with a recorder in place of the system's firewall: the
// states it passes through for each call, in order.
class TunnelGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "starting a core needs administrator rights (root or CAP_NET_ADMIN)";
        folders.installStubCore();
    }

    // A document as the application writes it with the kill switch on or off: one relay it dials
    // itself over hop ports, one it reaches only through that relay.
    static EncodableValue startWith(bool killSwitch)
    {
        nlohmann::ordered_json document = nlohmann::ordered_json::parse(coreDocument());
        document["inbounds"][0]["auto_route"] = true;
        document["inbounds"][0]["strict_route"] = killSwitch;
        document["outbounds"] = nlohmann::ordered_json::parse(
            R"([{"type":"hysteria2","tag":"entry","server":"198.51.100.9","server_port":443,)"
            R"("server_ports":["40000:40040"],"password":"p"},)"
            R"({"type":"vless","tag":"proxy","server":"198.51.100.10","server_port":443,"uuid":"u","detour":"entry"},)"
            R"({"type":"direct","tag":"direct"}])");
        return EncodableMap{{"config", document.dump()}, {"nodeId", "de-1"}, {"city", "Berlin"}};
    }

    // Calls and waits for the answer; the reply's description.
    std::string ask(const std::string &method, EncodableValue arguments = {})
    {
        std::optional<std::string> answer;
        app.invokeMethod(method, std::move(arguments), [&](MethodReply reply) { answer = describe(reply); });
        EXPECT_TRUE(ui.runUntil([&] { return answer.has_value(); }));
        return answer.value_or("no answer");
    }

    // The states applied since the last look, by name.
    std::vector<std::string> applied()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const platform::GuardPolicy &policy : std::exchange(policies, {}))
            names.emplace_back(platform::guardStateName(policy.state));
        return names;
    }

    CoreFolders folders;
    UiQueue ui;
    channel::MessengerPair pair = channel::makeMessengerPair(ui.poster());
    CoreSupervisor supervisor{folders.paths()};
    std::mutex mutex;
    std::vector<platform::GuardPolicy> policies;
    bool refuse = false;
    std::unique_ptr<TunnelChannels> channels = RegisterTunnelChannels(
        *pair.host, supervisor, ui.poster(), PrivilegedDocumentCheck(folders.program()),
        [this](const platform::GuardPolicy &policy, std::string *why) {
            std::lock_guard lock(mutex);
            if (refuse) {
                *why = "refused by the test";
                return false;
            }
            policies.push_back(policy);
            return true;
        });
    channel::MethodChannel app{*pair.app, "app.zarn/vpn"};
};

TEST_F(TunnelGuardTest, TheKillSwitchHoldsFromTheStartUntilAStopThatLetsGo)
{
    ASSERT_EQ(ask("start", startWith(true)), "ok null");
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(policies.size(), 2u);
        // Only the relay the core dials itself, on its port and its hop ports.
        const std::vector<platform::GuardEndpoint> expected{{"198.51.100.9", true, 443, 443},
                                                            {"198.51.100.9", true, 40000, 40040}};
        EXPECT_EQ(policies[0].endpoints, expected);
        EXPECT_EQ(policies[1].tunnelInterface, "ZarnTun");
    }
    EXPECT_EQ(applied(), (std::vector<std::string>{"connecting", "connected"}));

    // A stop while the user still wants the tunnel keeps the machine blocked; a plain one lets go.
    ASSERT_EQ(ask("stop", EncodableMap{{"guard", "blocked"}}), "ok null");
    EXPECT_EQ(applied(), (std::vector<std::string>{"blocked"}));
    ASSERT_EQ(ask("stop"), "ok null");
    EXPECT_EQ(applied(), (std::vector<std::string>{"off"}));

    // Without the kill switch there is no guard, also after one that held.
    ASSERT_EQ(ask("start", startWith(true)), "ok null");
    applied();
    ASSERT_EQ(ask("start", startWith(false)), "ok null");
    EXPECT_EQ(applied(), (std::vector<std::string>{"off"}));
}

TEST_F(TunnelGuardTest, ABlockingStopOpensWhatItNamesAndTheNextCallClosesIt)
{
    ASSERT_EQ(ask("start", startWith(true)), "ok null");
    applied();
    const EncodableValue open = channel::EncodableList{EncodableValue("198.51.100.80"), EncodableValue("2001:db8::80")};
    ASSERT_EQ(ask("stop", EncodableMap{{"guard", "blocked"}, {"open", open}}), "ok null");
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(policies.empty());
        EXPECT_EQ(policies.back().state, platform::GuardState::blocked);
        EXPECT_EQ(policies.back().webOpenings, (std::vector<std::string>{"198.51.100.80", "2001:db8::80"}));
    }
    applied();
    // Openings come only with the block: a stop that lets go ignores them, a start closes them.
    ASSERT_EQ(ask("start", startWith(true)), "ok null");
    {
        std::lock_guard lock(mutex);
        for (const platform::GuardPolicy &policy : policies)
            EXPECT_TRUE(policy.webOpenings.empty()) << platform::guardStateName(policy.state);
    }
    applied();
    ASSERT_EQ(ask("stop", EncodableMap{{"open", open}}), "ok null");
    std::lock_guard lock(mutex);
    ASSERT_FALSE(policies.empty());
    EXPECT_EQ(policies.back().state, platform::GuardState::off);
    EXPECT_TRUE(policies.back().webOpenings.empty());
}

TEST_F(TunnelGuardTest, ACoreThatFailsToStartLeavesTheMachineBlocked)
{
    const CoreBehaviour failing = CoreBehaviour::failingWith("Access is denied.");
    EXPECT_NE(ask("start", startWith(true)).find("need_admin"), std::string::npos);
    EXPECT_EQ(applied(), (std::vector<std::string>{"connecting", "blocked"}));
}

TEST_F(TunnelGuardTest, AGuardThatCannotBeSetRefusesTheStartWithoutACore)
{
    refuse = true;
    EXPECT_NE(ask("start", startWith(true)).find("tunnel"), std::string::npos);
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    // The same start without the kill switch goes ahead: it asks for no guard.
    refuse = false;
    EXPECT_EQ(ask("start", startWith(false)), "ok null");
}

INSTANTIATE_TEST_SUITE_P(Transports, TunnelChannelsTest, ::testing::ValuesIn(tunnelTransports()), nameOf);
INSTANTIATE_TEST_SUITE_P(Transports, TunnelChannelsStartTest, ::testing::ValuesIn(tunnelTransports()), nameOf);

} // namespace
} // namespace zarn::host::test
