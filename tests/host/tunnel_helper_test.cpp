// The tunnel helper as the window meets it: the real helper program, started directly in place of
// pkexec, serving the tunnel channels over pipes; the window's forwarder in front of it; and the
// document check that keeps root from reading or writing files of the window's choosing.
#include "host/helper_document_check.h"
#include "host/tunnel_forwarder.h"

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/posix/pipe_stream.h"

#include "channel/event_channel.h"
#include "channel/method_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

namespace zarn::host::test {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;
using channel::MethodReply;
using nlohmann::json;

std::string describe(const EncodableValue &value)
{
    if (const auto *text = value.asString())
        return *text;
    if (const auto *flag = value.asBool())
        return *flag ? "true" : "false";
    if (const auto *number = value.asInt32())
        return std::to_string(*number);
    if (const auto *map = value.asMap()) {
        std::string text = "{";
        for (const auto &[key, entry] : *map)
            text += (text.size() > 1 ? "," : "") + describe(key) + ":" + describe(entry);
        return text + "}";
    }
    return value.isNull() ? "null" : "<other>";
}

std::string describe(const MethodReply &reply)
{
    if (reply.isSuccess())
        return "ok " + describe(reply.value);
    if (reply.isError())
        return "error " + reply.code + " " + reply.message;
    return "not-implemented";
}

// The document with `change` applied to its JSON.
std::string changed(const std::function<void(json &)> &change)
{
    json document = json::parse(coreDocument());
    change(document);
    return document.dump();
}

TEST(HelperDocumentCheck, OnlyTheApplicationsShapesAndTheTwoRuleSetsPass)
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
    const std::vector<Case> cases{
        {"as written", coreDocument(), ""},
        {"geoip rule set", withRuleSet("/usr/lib/zarn-vpn/geoip-cn.srs"), ""},
        {"geosite rule set", withRuleSet("/usr/lib/zarn-vpn/geosite-cn.srs"), ""},
        {"cache file", changed([](json &d) { d["experimental"]["cache_file"] = {{"enabled", true}, {"path", "/x"}}; }),
         "json: unknown field \"cache_file\" (in experimental)"},
        {"unknown key", changed([](json &d) { d["services"] = json::array(); }), "json: unknown field \"services\""},
        {"rule set elsewhere", withRuleSet("/tmp/geoip-cn.srs"),
         "route.rule_set[0].path is not one of the rule-set files of the program folder"},
        {"rule set climbing out", withRuleSet("/usr/lib/zarn-vpn/../../../etc/geoip-cn.srs"),
         "route.rule_set[0].path is not one of the rule-set files of the program folder"},
        {"another file of the folder", withRuleSet("/usr/lib/zarn-vpn/sing-box"),
         "route.rule_set[0].path is not one of the rule-set files of the program folder"},
        {"relative rule set", withRuleSet("geoip-cn.srs"),
         "route.rule_set[0].path is not one of the rule-set files of the program folder"},
        {"not JSON", "{\"log\":", "the document is not a JSON object"},
        {"not an object", "[1]", "the document is not a JSON object"},
    };
    for (const Case &c : cases) {
        const auto fault = HelperDocumentFault(c.document, program);
        EXPECT_EQ(fault.value_or(""), c.fault) << c.what;
    }
    // The core's log goes to the helper's own file only: refused by the schema or, should the schema
    // ever learn the key, by the file rule.
    const auto logOutput =
        HelperDocumentFault(changed([](json &d) { d["log"]["output"] = "/etc/shadow"; }), program);
    ASSERT_TRUE(logOutput.has_value());
    EXPECT_NE(logOutput->find("output"), std::string::npos) << *logOutput;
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
                              "reply ping: ok -1",
                              "reply Start: not-implemented",
                              "event {phase:disconnecting}",
                              "event {phase:disconnected}",
                              "reply stop: ok null",
                              "reply coreAlive: ok false",
                          }));
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    // The helper's files are in its own folder: the document is gone, the core's log stays.
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
    EXPECT_TRUE(std::filesystem::exists(folders.logFile()));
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
    const std::vector<Case> cases{
        {"log output", changed([this](json &d) { d["log"]["output"] = (folders.data() / "owned.log").string(); })},
        {"cache file", changed([](json &d) { d["experimental"]["cache_file"] = {{"enabled", true}, {"path", "/x"}}; })},
        {"unknown key", changed([](json &d) { d["endpoints"] = json::array(); })},
        {"rule set elsewhere",
         changed([](json &d) {
             d["route"] = {{"rule_set", json::array({{{"type", "local"}, {"tag", "geoip-cn"}, {"format", "binary"},
                                                      {"path", "/etc/shadow"}}})}};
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
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    EXPECT_EQ(launches, 1); // one helper served them all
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
        "reply start: error need_admin " + std::string(MessageForCode("need_admin"));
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

} // namespace
} // namespace zarn::host::test
