// CoreSupervisor with the stand-in core as a real child process in temporary folders.
#include "host/core_supervisor.h"

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zarn::host::test {
namespace {

// Every row names the expected code, and "tunnel" is the fallback when no phrase matches, an empty
// tail included. The order that decides is that of the classifier's phrases, not their place in
// the text: "already exists, and no privilege either" has the busy phrase first and still gives
// "need_admin".
TEST(ClassifyLogTail, FirstMatchingPhraseInFixedOrderDecides)
{
    struct Case {
        std::string tail;
        std::string code;
    };
    const std::vector<Case> cases{
        {"", "tunnel"},
        {"FATAL[0000] start service: Access is denied.", "need_admin"},
        {"A required privilege is not held by the client.", "need_admin"},
        {"please run as Administrator", "need_admin"},
        {"Cannot create a file when that file already exists.", "tun_busy"},
        {"start inbound/tun[tun-in]: configure tun interface: device busy", "tun_busy"},
        // a rights phrase wins over a busy phrase in the same line
        {"configure tun interface: Access is denied", "need_admin"},
        {"already exists, and no privilege either", "need_admin"},
        // case-sensitive
        {"access is denied", "tunnel"},
        {"ACCESS IS DENIED", "tunnel"},
        {"administrator", "tunnel"},
        {"Configure TUN interface", "tunnel"},
        {"decode config: unknown field", "tunnel"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyLogTail(c.tail), c.code) << c.tail;
}

TEST(MessageForCode, EachFailureCodeHasItsEnglishMessage)
{
    EXPECT_EQ(MessageForCode("need_admin"), "Zarn needs Administrator rights to create the tunnel.");
    // This text is supplied by the platform layer, so the test compares with the same function
    // instead of a literal.
    EXPECT_EQ(MessageForCode("missing_core"), platform::missingCoreMessage());
    EXPECT_EQ(MessageForCode("config_write"), "Could not write the tunnel config.");
    EXPECT_EQ(MessageForCode("spawn"), "Could not start sing-box.");
    EXPECT_EQ(MessageForCode("tun_busy"),
              "Another VPN adapter is holding the tunnel. Close other VPN apps and try again.");
    EXPECT_EQ(MessageForCode("tunnel"), "Could not start the tunnel.");
    // A code without a message gives an empty string. The lookup is case-sensitive, so "Tunnel"
    // does not find the text of "tunnel".
    EXPECT_EQ(MessageForCode("bad_args"), "");
    EXPECT_EQ(MessageForCode("Tunnel"), "");
}

class CoreSupervisorTest : public ::testing::Test {
protected:
    // A skip in SetUp also keeps the test body from running. The two tests above use plain TEST,
    // so they still run without administrator rights.
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "starting a core needs administrator rights (root or CAP_NET_ADMIN)";
    }

    CoreResult start() { return supervisor.StartCore(coreDocument(freeLoopbackPort())); }

    // Starts the core file of `folder` outside the supervisor, as a crashed host would have left it.
    platform::ChildHandle startLoose(const std::filesystem::path &folder, const std::string &name)
    {
        // The document lies in a folder of its own, away from the supervisor's config file, so
        // checks on that file are not disturbed.
        const auto document = folders.makeFolder(name) / "doc.json";
        // The unnamed stream closes at the end of this statement, so the document is completely
        // written before the child reads it.
        std::ofstream(document) << coreDocument(freeLoopbackPort());
        std::string error;
        auto child = platform::spawnTiedChild(
            {folder / platform::coreExecutableName(), {"run", "-c", document.string()}, folder, {}}, &error);
        // This does not end the test, so a failed spawn returns an empty handle. Callers must
        // check it before using it.
        EXPECT_TRUE(child) << error;
        return child;
    }

    CoreFolders folders;
    // Must stay below `folders`: its initializer calls folders.paths(), and in destruction the
    // supervisor goes before the folders it works in.
    CoreSupervisor supervisor{folders.paths()};
};

TEST_F(CoreSupervisorTest, StartedCoreRunsUntilStopped)
{
    folders.installStubCore();
    EXPECT_FALSE(supervisor.CoreAlive());

    const CoreResult result = start();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.code, "");
    EXPECT_EQ(result.message, "");
    EXPECT_TRUE(supervisor.CoreAlive());
    // The document is already gone when StartCore returns, after a successful start as well as
    // after a failed one.
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
    // Kept from before the stop, so that the same process can be checked for its end afterwards.
    const auto running = processesRunning(folders.core());
    ASSERT_EQ(running.size(), 1u);

    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processEnded(running.front()));
    supervisor.StopCore(); // harmless again
    EXPECT_FALSE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorTest, EarlyExitIsClassifiedFromTheLastBytesOfTheLog)
{
    folders.installStubCore();
    struct Case {
        std::string phrase;
        std::string code;
    };
    // The last row puts 3000 dots behind a 17-character phrase. A tail of 2048 bytes then holds
    // none of the phrase, and the fallback "tunnel" results.
    const std::vector<Case> cases{
        {"open wintun: Access is denied.", "need_admin"},
        {"A required privilege is not held by the client.", "need_admin"},
        {"run as Administrator", "need_admin"},
        {"configure tun interface: Cannot create a file when that file already exists.", "tun_busy"},
        {"configure tun interface: the adapter is held", "tun_busy"},
        {"access is denied", "tunnel"},
        // the phrase lies more than 2048 bytes before the end: it no longer counts
        {"Access is denied " + std::string(3000, '.'), "tunnel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phrase.substr(0, 60));
        // Lives for one pass of the loop and has to outlast start(), because the child takes the
        // variable from this process's environment.
        ScopedEnvironment fail("ZARN_STUB_FAIL", c.phrase);
        const CoreResult result = start();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, MessageForCode(c.code));
        EXPECT_FALSE(supervisor.CoreAlive());
        EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
        // Searches the whole log, not its tail, so the long row also proves that the phrase was
        // written and merely lay too far back to count.
        EXPECT_NE(readFile(folders.logFile()).find(c.phrase.substr(0, 20)), std::string::npos);
    }
}

TEST_F(CoreSupervisorTest, DocumentTheCoreRejectsEndsAsTunnel)
{
    folders.installStubCore();
    // Goes past the start() helper, which would supply a valid document.
    const CoreResult result = supervisor.StartCore(R"({"bogus":true})");
    EXPECT_EQ(result.code, "tunnel");
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
}

TEST_F(CoreSupervisorTest, MissingCoreTouchesNothing)
{
    // No core is installed in this test. The old log must survive, which holds only if the missing
    // core is noticed before the log is opened for a new run.
    std::ofstream(folders.logFile()) << "output of an earlier run";

    const CoreResult result = start();
    EXPECT_EQ(result.code, "missing_core");
    EXPECT_EQ(result.message, platform::missingCoreMessage());
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
    EXPECT_EQ(readFile(folders.logFile()), "output of an earlier run");
    EXPECT_FALSE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorTest, StrayCoreFromOwnFolderIsEndedOneFromElsewhereKeepsRunning)
{
    folders.installStubCore();
    const auto elsewhere = folders.makeFolder("elsewhere");
    folders.installStubCore(elsewhere);
    auto own = startLoose(folders.program(), "own-stray");
    auto foreign = startLoose(elsewhere, "foreign");
    ASSERT_TRUE(own && foreign);
    // Both must be seen running first. Otherwise a stray that had died by itself would pass below
    // as one the supervisor ended.
    ASSERT_TRUE(platform::isRunning(*own) && platform::isRunning(*foreign));

    EXPECT_TRUE(start().success);
    EXPECT_FALSE(platform::isRunning(*own));
    EXPECT_TRUE(platform::isRunning(*foreign));
    // Counts by the path of the executable, so the foreign core, a copy in another folder, is not
    // included.
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u); // only the new core
}

TEST_F(CoreSupervisorTest, StartReplacesARunningCore)
{
    folders.installStubCore();
    ASSERT_TRUE(start().success);
    const auto first = processesRunning(folders.core());
    ASSERT_EQ(first.size(), 1u);

    // There is no StopCore in between: the second start itself has to end the first core.
    ASSERT_TRUE(start().success);
    EXPECT_TRUE(processEnded(first.front()));
    const auto second = processesRunning(folders.core());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second.front(), first.front());
    EXPECT_TRUE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorTest, LogHoldsTheLastRunOnly)
{
    folders.installStubCore();
    {
        // The inner block removes the variable before the next start, which would otherwise fail
        // in the same way.
        ScopedEnvironment fail("ZARN_STUB_FAIL", std::string("marker of the first run"));
        ASSERT_EQ(start().code, "tunnel");
    }
    // The marker has to be there first, or its absence after the second run would prove nothing.
    ASSERT_NE(supervisor.ReadLogTail().find("marker of the first run"), std::string::npos);

    ASSERT_TRUE(start().success);
    // The core writes its output in its own time, so the line may arrive only after start() has
    // returned.
    EXPECT_TRUE(pollUntil([&] { return supervisor.ReadLogTail().find("started") != std::string::npos; }, 5s));
    EXPECT_EQ(readFile(folders.logFile()).find("marker of the first run"), std::string::npos);
}

TEST_F(CoreSupervisorTest, ReadLogTailReturnsTheLast2048BytesRaw)
{
    EXPECT_EQ(supervisor.ReadLogTail(), ""); // no log yet
    // The log becomes 4 + 4096 = 4100 bytes, so the tail starts at offset 2052, where i is 2048
    // and the byte is 0. It runs through all 256 byte values eight times, so a zero byte, a line
    // ending or invalid UTF-8 must pass unchanged.
    std::string log = "head";
    for (int i = 0; i < 4096; ++i)
        log.push_back(static_cast<char>(i % 256));
    std::ofstream(folders.logFile(), std::ios::binary) << log;
    EXPECT_EQ(supervisor.ReadLogTail(), log.substr(log.size() - 2048));
    // A log shorter than 2048 bytes comes back whole. Binary mode keeps the line ending as written
    // on every system.
    std::ofstream(folders.logFile(), std::ios::binary) << "short\r\n";
    EXPECT_EQ(supervisor.ReadLogTail(), "short\r\n");
}

TEST_F(CoreSupervisorTest, UnwritableDocumentFailsBeforeAnyCoreStarts)
{
    folders.installStubCore();
    // A folder in the document's place cannot be opened as a file.
    std::filesystem::create_directory(folders.configFile());
    // With a file in it the folder is not empty, so a plain remove cannot clear it out of the way.
    std::ofstream(folders.configFile() / "keep") << "x";

    const CoreResult result = start();
    EXPECT_EQ(result.code, "config_write");
    EXPECT_EQ(result.message, "Could not write the tunnel config.");
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    // No log exists either, so the document is written before the log is created.
    EXPECT_FALSE(std::filesystem::exists(folders.logFile()));
}

TEST_F(CoreSupervisorTest, LogThatCannotBeCreatedDoesNotStopTheStart)
{
    folders.installStubCore();
    std::filesystem::create_directory(folders.logFile());
    std::ofstream(folders.logFile() / "keep") << "x";

    // The log only serves diagnosis: without it the core still starts, and the tail reads as
    // empty.
    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    EXPECT_EQ(supervisor.ReadLogTail(), "");
}

TEST_F(CoreSupervisorTest, CoreThatDiesAfterSurvivingTheStartCountsAsStarted)
{
    folders.installStubCore();
    // The delay has to be longer than the time StartCore watches for an early exit. If that watch
    // grows beyond 1200 ms, this start would be reported as failed.
    ScopedEnvironment exitLater("ZARN_STUB_EXIT_AFTER_MS", std::string("1200"));

    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    // CoreAlive must notice the exit by itself, with no StopCore before it. Stopping a core that
    // is already dead is then harmless.
    EXPECT_TRUE(pollUntil([&] { return !supervisor.CoreAlive(); }, 10s));
    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
}

} // namespace
} // namespace zarn::host::test
