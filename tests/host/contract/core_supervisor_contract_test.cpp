// CoreSupervisor on both legs, with the stand-in core as a real child process in temporary folders.
// Cases that start a core need administrator rights; every other case runs on an ordinary account.
#include "host/core_supervisor.h"

#include "host_test_support.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarn::host::test {
namespace {

// Arguments are UTF-8 above the platform layer.
std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::filesystem::path> listing(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
}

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
    EXPECT_EQ(MessageForCode("missing_core"), platform::missingCoreMessage());
    EXPECT_EQ(MessageForCode("config_write"), "Could not write the tunnel config.");
    EXPECT_EQ(MessageForCode("spawn"), "Could not start sing-box.");
    EXPECT_EQ(MessageForCode("tun_busy"),
              "Another VPN adapter is holding the tunnel. Close other VPN apps and try again.");
    EXPECT_EQ(MessageForCode("tunnel"), "Could not start the tunnel.");
    EXPECT_EQ(MessageForCode("bad_args"), "");
    EXPECT_EQ(MessageForCode("Tunnel"), "");
}

class CoreSupervisorTest : public ::testing::Test {
protected:
    CoreFolders folders;
    CoreSupervisor supervisor{folders.paths()};
    CoreSupervisor patientSupervisor{folders.paths(), kEarlyDeathWait}; // for cores that die at start
};

// The cases that start a core.
class CoreSupervisorStartTest : public CoreSupervisorTest {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "starting a core needs administrator rights (root or CAP_NET_ADMIN)";
    }

    CoreResult start() { return supervisor.StartCore(coreDocument()); }

    // The single running core of the program folder; 0 when there is none or more than one.
    std::int64_t runningCore() const
    {
        const auto running = processesRunning(folders.core());
        return running.size() == 1 ? running.front() : 0;
    }

    // Starts the core file of `folder` outside the supervisor, as a crashed host would have left it,
    // and waits until it runs as a core (a process still starting would not show how one reacts).
    platform::ChildHandle startLoose(const std::filesystem::path &folder)
    {
        const auto loose = folders.makeFolder("loose-" + folder.filename().string());
        writeFile(loose / "doc.json", coreDocument());
        std::string error;
        auto child = platform::spawnTiedChild({.program = folder / platform::coreExecutableName(),
                                               .args = {"run", "-c", utf8(loose / "doc.json"), "-D", utf8(folder)},
                                               .workingDirectory = folder,
                                               .logFile = loose / "out.log"},
                                              &error);
        EXPECT_TRUE(child) << error;
        EXPECT_TRUE(
            pollUntil([&] { return readFile(loose / "out.log").find("started") != std::string::npos; }, 5s));
        return child;
    }
};

TEST_F(CoreSupervisorTest, ReadLogTailReturnsTheLast2048BytesRaw)
{
    EXPECT_EQ(supervisor.ReadLogTail(), ""); // no log yet
    std::string log = "head";
    for (int i = 0; i < 4096; ++i)
        log.push_back(static_cast<char>(i % 256));
    writeFile(folders.logFile(), log);
    EXPECT_EQ(supervisor.ReadLogTail(), log.substr(log.size() - 2048));
    writeFile(folders.logFile(), "short\r\n\x1a");
    EXPECT_EQ(supervisor.ReadLogTail(), "short\r\n\x1a");
}

TEST_F(CoreSupervisorTest, StopCoreWithoutACoreDoesNothing)
{
    supervisor.StopCore();
    supervisor.StopCore();
    supervisor.FinishStopping();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(listing(folders.data()).empty());
}

TEST_F(CoreSupervisorStartTest, StartedCoreRunsUntilStoppedAndLeavesNoTrace)
{
    folders.installStubCore();
    EXPECT_FALSE(supervisor.CoreAlive());

    const CoreResult result = start();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.code, "");
    EXPECT_EQ(result.message, "");
    EXPECT_TRUE(supervisor.CoreAlive());
    // The document went to the core's input: the log is the only file the start made.
    EXPECT_EQ(listing(folders.data()), std::vector<std::filesystem::path>{folders.logFile()});
    const std::int64_t core = runningCore();
    ASSERT_NE(core, 0);

    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processGone(core));
    supervisor.StopCore(); // harmless again
    EXPECT_FALSE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorStartTest, EarlyExitIsClassifiedFromTheTailOfTheLog)
{
    folders.installStubCore();
    struct Case {
        std::string phrase;
        std::string code;
    };
    const std::vector<Case> cases{
        {"open wintun: Access is denied.", "need_admin"},
        {"A required privilege is not held by the client.", "need_admin"},
        {"please run as Administrator", "need_admin"},
        {"configure tun interface: Cannot create a file when that file already exists.", "tun_busy"},
        {"start inbound/tun[tun-in]: configure tun interface: device busy", "tun_busy"},
        // rows in order: a rights phrase beats a busy phrase in the same line
        {"configure tun interface: Access is denied.", "need_admin"},
        // case-sensitive
        {"access is denied", "tunnel"},
        {"Configure TUN Interface", "tunnel"},
        {"decode config: unknown field", "tunnel"},
        // the phrase lies more than 2048 bytes before the end: it no longer counts
        {"Access is denied " + std::string(3000, '.'), "tunnel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phrase.substr(0, 60));
        const auto failing = CoreBehaviour::failingWith(c.phrase);
        const CoreResult result = patientSupervisor.StartCore(coreDocument());
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, MessageForCode(c.code));
        EXPECT_FALSE(patientSupervisor.CoreAlive());
        EXPECT_NE(readFile(folders.logFile()).find(c.phrase.substr(0, 20)), std::string::npos);
        EXPECT_TRUE(processesRunning(folders.core()).empty());
    }
}

TEST_F(CoreSupervisorStartTest, CoreThatEndsSilentlyAtStartFailsAsTunnel)
{
    folders.installStubCore();
    const auto exiting = CoreBehaviour::exitingAfter(0ms);
    const CoreResult result = patientSupervisor.StartCore(coreDocument());
    EXPECT_EQ(result.code, "tunnel");
    EXPECT_EQ(result.message, "Could not start the tunnel.");
    EXPECT_FALSE(patientSupervisor.CoreAlive());
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

// The real 500 ms: a core that lives 300 ms of them did not survive its start.
TEST_F(CoreSupervisorStartTest, CoreThatEndsWithinTheSurvivalWaitFailsAsTunnel)
{
    folders.installStubCore();
    const auto exiting = CoreBehaviour::exitingAfter(300ms);
    const auto started = std::chrono::steady_clock::now();
    const CoreResult result = start();
    EXPECT_EQ(result.code, "tunnel");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(CoreSupervisorStartTest, MissingCoreTouchesNothing)
{
    writeFile(folders.logFile(), "output of an earlier run");
    const auto before = listing(folders.data());

    const CoreResult result = start();
    EXPECT_EQ(result.code, "missing_core");
    EXPECT_EQ(result.message, platform::missingCoreMessage());
    EXPECT_EQ(listing(folders.data()), before);
    EXPECT_EQ(readFile(folders.logFile()), "output of an earlier run");
    EXPECT_FALSE(supervisor.CoreAlive());

    // Not even the data folder is created.
    const CoreFolders fresh;
    CoreSupervisor elsewhere{CorePaths{fresh.program(), fresh.data() / "not yet"}};
    EXPECT_EQ(elsewhere.StartCore("{}").code, "missing_core");
    EXPECT_FALSE(std::filesystem::exists(fresh.data() / "not yet"));
}

TEST_F(CoreSupervisorStartTest, StrayCoreFromOwnFolderIsEndedOneFromElsewhereKeepsRunning)
{
    folders.installStubCore();
    const auto elsewhere = folders.makeFolder("elsewhere");
    folders.installStubCore(elsewhere);
    auto own = startLoose(folders.program());
    auto foreign = startLoose(elsewhere);
    ASSERT_TRUE(own && foreign);
    ASSERT_TRUE(platform::isRunning(*own) && platform::isRunning(*foreign));

    EXPECT_TRUE(start().success);
    EXPECT_FALSE(platform::isRunning(*own));
    EXPECT_TRUE(platform::isRunning(*foreign));
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u); // only the new core

    // End both cores before the test does: a core still running when the test process exits keeps
    // the test's output open under Wine until its job is torn down.
    supervisor.StopCore();
    platform::terminate(*foreign);
    EXPECT_EQ(platform::waitForExit(*foreign, 3s), platform::WaitResult::Exited);
}

TEST_F(CoreSupervisorStartTest, StrayCoreThatWillNotEndIsKilled)
{
    folders.installStubCore();
    const auto stubborn = CoreBehaviour::ignoringStopRequests();
    auto own = startLoose(folders.program());
    ASSERT_TRUE(own);
    const auto started = std::chrono::steady_clock::now();
    const CoreResult result = start();
    EXPECT_TRUE(result.success) << result.code;
    EXPECT_FALSE(platform::isRunning(*own));
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u);
    // 3 s for the stray to end when asked, then it is killed; the start itself adds 500 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
}

TEST_F(CoreSupervisorStartTest, StartReplacesARunningCore)
{
    folders.installStubCore();
    ASSERT_TRUE(start().success);
    const std::int64_t first = runningCore();
    ASSERT_NE(first, 0);

    ASSERT_TRUE(start().success);
    EXPECT_TRUE(processGone(first));
    const std::int64_t second = runningCore();
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorStartTest, StopCoreKeepsItsBoundForACoreThatWillNotEnd)
{
    folders.installStubCore();
    const auto stubborn = CoreBehaviour::ignoringStopRequests();
    ASSERT_TRUE(start().success);
    const std::int64_t first = runningCore();
    ASSERT_NE(first, 0);

    const auto asked = std::chrono::steady_clock::now();
    supervisor.StopCore();
    // 400 ms for the core to end when asked, and a margin for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 800ms);
    EXPECT_FALSE(supervisor.CoreAlive());
    supervisor.FinishStopping();
    EXPECT_TRUE(processGone(first));

    // A start waits for the old core to be gone before the new one runs.
    ASSERT_TRUE(start().success);
    const std::int64_t second = runningCore();
    ASSERT_NE(second, 0);
    ASSERT_TRUE(start().success);
    EXPECT_TRUE(processGone(second));
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u);
}

TEST_F(CoreSupervisorStartTest, LogHoldsTheLastRunOnly)
{
    folders.installStubCore();
    {
        const auto failing = CoreBehaviour::failingWith("marker of the first run");
        ASSERT_EQ(patientSupervisor.StartCore(coreDocument()).code, "tunnel");
    }
    ASSERT_NE(supervisor.ReadLogTail().find("marker of the first run"), std::string::npos);

    ASSERT_TRUE(start().success);
    EXPECT_TRUE(pollUntil([&] { return supervisor.ReadLogTail().find("started") != std::string::npos; }, 5s));
    EXPECT_EQ(readFile(folders.logFile()).find("marker of the first run"), std::string::npos);
}

TEST_F(CoreSupervisorStartTest, DocumentReachesTheCoreWholeThroughItsInputOnly)
{
    folders.installStubCore();
    // Several times what a pipe holds: it is fed while the core reads, not written ahead. The core
    // starts (and says so) only once it has decoded the whole document.
    std::string document = coreDocument();
    const std::string padding = R"("route":{"rules":[{"domain_suffix":[)" + [] {
        std::string names;
        for (int i = 0; i < 20000; ++i)
            names += (i == 0 ? "" : ",") + std::string("\"padding-") + std::to_string(i) + ".example\"";
        return names;
    }() + R"(],"outbound":"direct"}]},)";
    document.insert(1, padding);
    ASSERT_GT(document.size(), 300'000u);

    ASSERT_TRUE(supervisor.StartCore(document).success);
    EXPECT_TRUE(pollUntil([&] { return supervisor.ReadLogTail().find("started") != std::string::npos; }, 10s))
        << supervisor.ReadLogTail();
    EXPECT_EQ(listing(folders.data()), std::vector<std::filesystem::path>{folders.logFile()});
}

// The data folder lies where the unelevated user (or anyone else) can change it, while the core's
// files are written with the host's rights: nothing may be written through a link planted there.
class PlantedLinkTest : public CoreSupervisorStartTest {
protected:
    void SetUp() override
    {
        CoreSupervisorStartTest::SetUp();
        if (IsSkipped())
            return;
        folders.installStubCore();
        writeFile(elsewhere / "precious", "not the host's to change");
    }

    void plant(const std::filesystem::path &link, const std::filesystem::path &target)
    {
        if (!makeLink(link, target))
            GTEST_SKIP() << "this system cannot make a symbolic link here";
    }

    std::filesystem::path elsewhere = folders.makeFolder("elsewhere");
};

TEST_F(PlantedLinkTest, DataFolderThatIsALinkIsRefused)
{
    std::filesystem::remove(folders.data());
    plant(folders.data(), elsewhere);
    if (IsSkipped())
        return;

    testing::internal::CaptureStderr();
    const CoreResult result = start();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.code, "config_write");
    EXPECT_NE(said.find("refusing the folder"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(listing(elsewhere), std::vector<std::filesystem::path>{elsewhere / "precious"});
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(PlantedLinkTest, LogThatIsALinkIsReplacedNotFollowed)
{
    plant(folders.logFile(), elsewhere / "precious");
    if (IsSkipped())
        return;

    ASSERT_TRUE(start().success);
    EXPECT_TRUE(pollUntil([&] { return supervisor.ReadLogTail().find("started") != std::string::npos; }, 5s));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(folders.logFile())));
    EXPECT_EQ(readFile(elsewhere / "precious"), "not the host's to change");
}

TEST_F(CoreSupervisorStartTest, LogThatCannotBeCreatedDoesNotStopTheStart)
{
    folders.installStubCore();
    std::filesystem::create_directory(folders.logFile());
    writeFile(folders.logFile() / "keep", "x");

    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    EXPECT_EQ(supervisor.ReadLogTail(), "");
}

TEST_F(CoreSupervisorStartTest, CoreThatDiesAfterSurvivingTheStartCountsAsStarted)
{
    folders.installStubCore();
    const auto exitingLater = CoreBehaviour::exitingAfter(1200ms);

    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    const std::int64_t core = runningCore();
    ASSERT_NE(core, 0);
    EXPECT_TRUE(pollUntil([&] { return !supervisor.CoreAlive(); }, 10s));
    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processGone(core));
}

TEST_F(CoreSupervisorStartTest, HandlesOfTheHostDoNotReachTheCore)
{
    folders.installStubCore();
    // Held while the core starts, as by a thread that is starting a child of its own.
    InheritablePipe pipe;
    ASSERT_TRUE(start().success);
    pipe.closeWriter();
    EXPECT_TRUE(pipe.endSeen(2s)) << "the core holds a copy of the host's pipe";
}

} // namespace
} // namespace zarn::host::test
