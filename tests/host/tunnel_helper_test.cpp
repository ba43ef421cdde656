// The tunnel helper as the window meets it: the real helper program, started directly in place of
// pkexec, serving the tunnel channels over pipes; the window's forwarder in front of it; and the
// document check that keeps root from reading or writing files of the window's choosing.
#include "host/document_check.h"
#include "host/tunnel_forwarder.h"

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/posix/pipe_stream.h"

#include "channel/event_channel.h"
#include "channel/frame_codec.h"
#include "channel/method_channel.h"
#include "channel/standard_codec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace zarn::host::test {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodReply;
using nlohmann::json;

// The document with `change` applied to its JSON.
std::string changed(const std::function<void(json &)> &change)
{
    json document = json::parse(coreDocument());
    change(document);
    return document.dump();
}

TEST(HelperDocumentCheck, OnlyTheTwoRuleSetsOfTheProgramFolderMayBeNamed)
{
    const std::filesystem::path program = "/usr/lib/zarn-vpn";
    const auto withRuleSet = [&](const std::string &path) {
        return changed([&](json &d) {
            d["route"] = {{"rule_set", json::array({{{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"},
                                                     {"path", path}}})}};
        });
    };
    struct Case {
        std::string what;
        std::string document;
        std::string fault; // empty: accepted
    };
    const std::string elsewhere = "route.rule_set[0].path is not one of the rule-set files of the program folder";
    const std::vector<Case> cases{
        {"as written", coreDocument(), ""},
        {"geoip rule set", withRuleSet("/usr/lib/zarn-vpn/geoip-cn.srs"), ""},
        {"geosite rule set", withRuleSet("/usr/lib/zarn-vpn/geosite-cn.srs"), ""},
        {"cache file", changed([](json &d) { d["experimental"]["cache_file"] = {{"enabled", true}, {"path", "/x"}}; }),
         "json: unknown field \"cache_file\" (in experimental)"},
        {"unknown key", changed([](json &d) { d["services"] = json::array(); }), "json: unknown field \"services\""},
        {"rule set elsewhere", withRuleSet("/tmp/geoip-cn.srs"), elsewhere},
        {"rule set climbing out", withRuleSet("/usr/lib/zarn-vpn/../../../etc/geoip-cn.srs"), elsewhere},
        {"another file of the folder", withRuleSet("/usr/lib/zarn-vpn/sing-box"), elsewhere},
        {"relative rule set", withRuleSet("geoip-cn.srs"), elsewhere},
    };
    for (const Case &c : cases) {
        const auto checked = CheckCoreDocument(c.document, program);
        EXPECT_EQ(checked.fault.value_or(""), c.fault) << c.what;
    }
}

// A window's side of the tunnel channels that forwards to the helper: the test's thread is the UI
// thread; the helper lies in the program folder beside the stand-in core and keeps its files in the
// data folder.
class TunnelHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "the helper starts cores, which needs root or CAP_NET_ADMIN";
        folders.installStubCore();
        helper = folders.installTunnelHelper();
        forwarder = std::make_unique<TunnelForwarder>(*pair.host, ui.poster(), [this] {
            ++launches;
            return nextCommand ? nextCommand() : std::vector<std::string>{helper.string()};
        });
    }

    void TearDown() override { forwarder.reset(); }

    void call(const std::string &method, EncodableValue arguments = {})
    {
        app.invokeMethod(method, std::move(arguments), [this, method](MethodReply reply) {
            transcript.push_back("reply " + method + ": " + describe(reply));
            ++replies;
        });
        ++calls;
    }

    void awaitReplies() { ASSERT_TRUE(ui.runUntil([this] { return replies == calls; })); }

    std::string ask(const std::string &method)
    {
        call(method);
        awaitReplies();
        return transcript.back();
    }

    channel::Subscription listen()
    {
        return status.listen({}, [this](const EncodableValue &event) { transcript.push_back("event " + describe(event)); });
    }

    static EncodableValue startArguments(std::string document = coreDocument())
    {
        return EncodableMap{{"config", std::move(document)}, {"nodeId", "de-1"}, {"city", "Berlin"}};
    }

    CoreFolders folders;
    std::filesystem::path helper;
    ScopedEnvironment runtime{"ZARN_HELPER_RUNTIME_DIR", folders.data().string()};
    UiQueue ui;
    channel::MessengerPair pair = channel::makeMessengerPair(ui.poster());
    std::function<std::vector<std::string>()> nextCommand;
    int launches = 0;
    std::unique_ptr<TunnelForwarder> forwarder;
    channel::MethodChannel app{*pair.app, "app.zarn/vpn"};
    channel::EventChannel status{*pair.app, "app.zarn/vpn/status"};
    std::vector<std::string> transcript;
    int calls = 0;
    int replies = 0;
};

TEST_F(TunnelHelperTest, CallsAndEventsRoundTripThroughTheHelperAsInProcess)
{
    auto listening = listen();
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
    EXPECT_EQ(launches, 0); // only a start launches the helper
    call("start", startArguments());
    call("coreAlive");
    call("ping");
    call("Start");
    call("stop");
    call("coreAlive");
    awaitReplies();
    EXPECT_EQ(transcript, (std::vector<std::string>{
                              "reply coreAlive: ok false",
                              "event {phase:connecting,stage:handshake}",
                              "event {phase:connecting,stage:encrypting}",
                              "reply start: ok null",
                              "reply coreAlive: ok true",
                              "reply ping: ok -1i32",
                              "reply Start: not-implemented",
                              "event {phase:disconnecting}",
                              "event {phase:disconnected}",
                              "reply stop: ok null",
                              "reply coreAlive: ok false",
                          }));
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    // The helper's files are in its own folder: the document is gone, the core's log stays.
    EXPECT_TRUE(std::filesystem::exists(folders.logFile()));
}

TEST_F(TunnelHelperTest, OnlyAStopThatLiftsALeftBlockStartsTheHelper)
{
    // A plain stop with no helper running is answered here: there is nothing to stop.
    EXPECT_EQ(ask("stop"), "reply stop: ok null");
    EXPECT_EQ(launches, 0);
    // A block an earlier run left is the helper's to lift, so that stop starts it and goes through.
    call("stop", EncodableMap{{"guard", "release"}});
    awaitReplies();
    EXPECT_EQ(transcript.back(), "reply stop: ok null");
    EXPECT_EQ(launches, 1);
    // Declined (the command fails to run): the stop says why, and no tunnel phase is shown for it.
    forwarder.reset();
    nextCommand = [] { return std::vector<std::string>{"/nonexistent/zarn-tunnel-helper"}; };
    forwarder = std::make_unique<TunnelForwarder>(*pair.host, ui.poster(), [this] {
        ++launches;
        return nextCommand();
    });
    auto listening = listen();
    const std::size_t before = transcript.size();
    call("stop", EncodableMap{{"guard", "release"}});
    awaitReplies();
    EXPECT_EQ(std::vector<std::string>(transcript.begin() + static_cast<std::ptrdiff_t>(before), transcript.end()),
              std::vector<std::string>{"reply stop: error need_admin Zarn needs Administrator rights to create the tunnel. null"});
}

TEST_F(TunnelHelperTest, EndingTheWindowsSideEndsTheHelperAndItsCore)
{
    call("start", startArguments());
    awaitReplies();
    ASSERT_EQ(transcript.back(), "reply start: ok null");
    const auto cores = processesRunning(folders.core());
    const auto helpers = processesRunning(std::filesystem::canonical(helper));
    ASSERT_EQ(cores.size(), 1u);
    ASSERT_EQ(helpers.size(), 1u);
    WatchedProcess core(cores.front());
    WatchedProcess helperProcess(helpers.front());

    forwarder->StopCoreAndWait(); // closes the helper's input and waits for it
    EXPECT_TRUE(core.ended());
    EXPECT_TRUE(helperProcess.ended());
    // The channels still answer, and the next start brings a helper up again.
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript.back(), "reply start: ok null");
    EXPECT_EQ(launches, 2);
}

TEST_F(TunnelHelperTest, RefusedDocumentsAreAnsweredBadArgsAndWriteNothing)
{
    struct Case {
        std::string what;
        std::string document;
    };
    const std::filesystem::path owned = folders.makeFolder("elsewhere") / "owned.log";
    // A second copy of "log" that names a file, before the one the check would keep.
    std::string logTwice = coreDocument();
    logTwice.insert(1, R"("log":{"output":")" + owned.string() + R"("},)");
    const std::vector<Case> cases{
        {"log output", changed([&](json &d) { d["log"]["output"] = owned.string(); })},
        {"log output in a repeated key", logTwice},
        {"cache file", changed([](json &d) { d["experimental"]["cache_file"] = {{"enabled", true}, {"path", "/x"}}; })},
        {"unknown key", changed([](json &d) { d["endpoints"] = json::array(); })},
        {"rule set elsewhere",
         changed([](json &d) {
             d["route"] = {{"rule_set", json::array({{{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"},
                                                      {"path", "/etc/shadow"}}})}};
         })},
        {"a proxy for every local user", changed([](json &d) {
             d["inbounds"].push_back({{"type", "mixed"}, {"tag", "mixed-in"}});
         })},
        {"controller on every address", changed([](json &d) {
             d["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:" + std::to_string(freeLoopbackPort());
         })},
    };
    auto listening = listen();
    for (const Case &c : cases) {
        transcript.clear();
        call("start", startArguments(c.document));
        awaitReplies();
        ASSERT_EQ(transcript.size(), 1u) << c.what; // no status event, like other bad arguments
        EXPECT_TRUE(transcript.front().starts_with("reply start: error bad_args config not accepted: ")) << transcript.front();
    }
    EXPECT_TRUE(std::filesystem::is_empty(folders.data()));
    EXPECT_FALSE(std::filesystem::exists(owned));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    EXPECT_EQ(launches, 1); // one helper served them all
}

TEST_F(TunnelHelperTest, ASecondHelperOnTheSameFolderRunsNoCoreAndSaysTheTunnelIsBusy)
{
    call("start", startArguments());
    awaitReplies();
    ASSERT_EQ(transcript.back(), "reply start: ok null");
    const auto firstCore = processesRunning(folders.core());
    ASSERT_EQ(firstCore.size(), 1u);

    // Another window of the machine, its own helper, the same runtime folder.
    channel::MessengerPair otherPair = channel::makeMessengerPair(ui.poster());
    TunnelForwarder other(*otherPair.host, ui.poster(), [this] { return std::vector<std::string>{helper.string()}; });
    channel::MethodChannel otherApp{*otherPair.app, "app.zarn/vpn"};
    std::optional<MethodReply> reply;
    otherApp.invokeMethod("start", startArguments(), [&reply](MethodReply answer) { reply = std::move(answer); });
    ASSERT_TRUE(ui.runUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(reply->isError());
    EXPECT_EQ(reply->code, "tun_busy");
    // The first helper's core was not taken for a stray, nor the document overwritten.
    EXPECT_EQ(processesRunning(folders.core()), firstCore);
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok true");
}

TEST_F(TunnelHelperTest, ALaunchThatFailsOrIsDeclinedAnswersNeedAdminAndTheNextStartTriesAgain)
{
    const std::vector<std::vector<std::string>> commands{
        {(folders.program() / "no-such-helper").string()}, // cannot be started
        {"/bin/sh", "-c", "exit 126"},                      // pkexec: the user declined
        {"/bin/sh", "-c", "exit 127"},                      // pkexec: not authorised
    };
    nextCommand = [&] { return launches <= static_cast<int>(commands.size()) ? commands[launches - 1]
                                                                              : std::vector<std::string>{helper.string()}; };
    auto listening = listen();
    const std::string needAdmin =
        "reply start: error need_admin " + std::string(MessageForCode("need_admin")) + " null";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        transcript.clear();
        call("start", startArguments());
        awaitReplies();
        EXPECT_EQ(transcript, (std::vector<std::string>{"event {phase:connecting,stage:handshake}",
                                                        "event {code:need_admin,phase:error}", needAdmin}))
            << commands[i].back();
    }
    EXPECT_EQ(ask("coreAlive"), "reply coreAlive: ok false");
    transcript.clear();
    call("start", startArguments());
    awaitReplies();
    EXPECT_EQ(transcript.back(), "reply start: ok null");
    EXPECT_EQ(launches, 4);
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u);
}

// The helper started directly with pipes, fed frames written by hand as a window that misbehaves
// would write them.
class HelperStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "the helper starts cores, which needs root or CAP_NET_ADMIN";
        std::string why;
        auto started = platform::startPipedChild({folders.installTunnelHelper().string()}, &why);
        ASSERT_TRUE(started) << why;
        child = *started;
    }

    void TearDown() override
    {
        if (child.pid > 0)
            platform::closeAndReap(child, 10s);
    }

    static std::vector<std::uint8_t> frame(std::int64_t id, const std::string &method, EncodableValue arguments)
    {
        const auto message = channel::StandardMethodCodec::encodeMethodCall({method, std::move(arguments)});
        return channel::encodeFrame(channel::StandardCodec::encode(
            channel::EncodableList{std::int32_t{0}, id, std::string("app.zarn/vpn"), message}));
    }

    static std::vector<std::uint8_t> startFrame(std::int64_t id, const std::string &document)
    {
        return frame(id, "start", EncodableMap{{"config", document}, {"nodeId", "de-1"}, {"city", "Berlin"}});
    }

    // Something came back from the helper within the limit.
    bool answered(std::chrono::milliseconds limit) const
    {
        pollfd readable{child.output, POLLIN, 0};
        std::uint8_t bytes[256];
        return ::poll(&readable, 1, static_cast<int>(limit.count())) == 1 && ::read(child.output, bytes, sizeof bytes) > 0;
    }

    CoreFolders folders;
    ScopedEnvironment runtime{"ZARN_HELPER_RUNTIME_DIR", folders.data().string()};
    platform::PipedChild child;
};

TEST_F(HelperStreamTest, CallsLeftQueuedWhenTheWindowGoesAreDroppedAndTheCoreStops)
{
    // Each start of this core leaves a line in the folder above the data folder.
    folders.installScriptCore("#!/bin/sh\necho started >> \"$5/../starts\"\ncat > /dev/null\nexec sleep 60\n");
    std::vector<std::uint8_t> burst;
    for (std::int64_t id = 1; id <= 12; ++id) {
        const auto start = startFrame(id, coreDocument());
        burst.insert(burst.end(), start.begin(), start.end());
    }
    ASSERT_TRUE(platform::writeAll(child.input, burst));
    // The window goes at once: its twelve starts are no longer anybody's wish.
    const pid_t helper = child.pid;
    ASSERT_TRUE(platform::closeAndReap(child, 10s));
    const std::string starts = readFile(folders.data().parent_path() / "starts");
    EXPECT_LE(std::count(starts.begin(), starts.end(), '\n'), 1) << "cores started after the window had gone";
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    EXPECT_TRUE(processGone(helper));
}

TEST_F(HelperStreamTest, NothingMoreIsReadWhileACallRuns)
{
    // A stray core of the program folder that ignores the request to end keeps the next start busy
    // for the three seconds it is given before it is killed.
    folders.installStubCore();
    const auto loose = folders.makeFolder("loose");
    writeFile(loose / "doc.json", coreDocument());
    platform::ChildHandle stray;
    {
        const auto stubborn = CoreBehaviour::ignoringStopRequests();
        std::string why;
        stray = platform::spawnTiedChild({.program = folders.core(),
                                          .args = {"run", "-c", (loose / "doc.json").string()},
                                          .workingDirectory = loose,
                                          .logFile = loose / "out.log"},
                                         &why);
        ASSERT_TRUE(stray) << why;
    }
    ASSERT_TRUE(pollUntil([&] { return readFile(loose / "out.log").find("started") != std::string::npos; }, 5s));
    // The helper is reading: it answers.
    ASSERT_TRUE(platform::writeAll(child.input, frame(1, "ping", {})));
    ASSERT_TRUE(answered(5s));

    ASSERT_TRUE(platform::writeAll(child.input, startFrame(2, coreDocument())));
    // As much as a frame may hold, again and again: only what the pipe holds may be taken.
    const std::vector<std::uint8_t> big = startFrame(3, std::string(channel::kMaxFrameBytes - 200, ' '));
    ::fcntl(child.input, F_SETFL, ::fcntl(child.input, F_GETFL) | O_NONBLOCK);
    std::size_t accepted = 0;
    bool full = false;
    for (int count = 0; count < 8 && !full; ++count) {
        std::size_t offset = 0;
        while (offset < big.size()) {
            const ssize_t written = ::write(child.input, big.data() + offset, big.size() - offset);
            if (written > 0) {
                offset += static_cast<std::size_t>(written);
                accepted += static_cast<std::size_t>(written);
                continue;
            }
            // Full: a helper that read ahead would make room again within a moment.
            pollfd writable{child.input, POLLOUT, 0};
            if (::poll(&writable, 1, 200) <= 0) {
                full = true;
                break;
            }
        }
    }
    EXPECT_TRUE(full);
    EXPECT_LT(accepted, 1u << 20) << "the helper took " << accepted << " bytes while a start ran";
}

} // namespace
} // namespace zarn::host::test
