// CoreSupervisor on Windows: the win32 platform code with the test core as a real child process,
// in folders under the user's temporary folder.
#include "host/core_supervisor.h"

#include "platform/platform.h"
#include "platform/process.h"
#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace zarn::host::test {
namespace {

using namespace std::string_literals;

// Arguments are UTF-8 above the platform layer.
std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path upperCase(const std::filesystem::path &path)
{
    std::wstring text = path.wstring();
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
    return text;
}

std::vector<std::filesystem::path> listing(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
}

class CoreSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Wine gives its processes an elevated token; without one no start gets past the rights check.
        ASSERT_TRUE(platform::isElevated())
            << "this process has no elevated token: the start tests cannot run";
    }

    CoreResult start() { return supervisor.StartCore(R"({"log":{"level":"info"}})"); }

    // The single running core of the program folder; 0 when there is none or more than one.
    std::uint32_t runningCore() const
    {
        const auto running = processesRunning(folders.core());
        return running.size() == 1 ? running.front() : 0;
    }

    CoreFolders folders;
    CoreSupervisor supervisor{folders.paths()};
};

TEST_F(CoreSupervisorTest, StartedCoreRunsUntilStoppedWithExitCodeOne)
{
    folders.installCore();
    EXPECT_FALSE(supervisor.CoreAlive());

    const CoreResult result = start();
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.code, "");
    EXPECT_EQ(result.message, "");
    EXPECT_TRUE(supervisor.CoreAlive());
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
    const std::uint32_t id = runningCore();
    ASSERT_NE(id, 0u);
    WatchedProcess core(id);

    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(core.ended());
    EXPECT_EQ(core.exitCode(), 1u);
    supervisor.StopCore(); // harmless again
    EXPECT_FALSE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorTest, EarlyExitIsClassifiedFromTheLast2048BytesOfTheLog)
{
    folders.installCore();
    struct Case {
        std::string phrase; // the core's whole output before it exits
        std::string code;
    };
    const std::string busy = "configure tun interface: Cannot create a file when that file already exists.";
    const std::vector<Case> cases{
        {"FATAL[0000] start service: open wintun: Access is denied.", "need_admin"},
        {"A required privilege is not held by the client.", "need_admin"},
        {"please run as Administrator", "need_admin"},
        {"Cannot create a file when that file already exists.", "tun_busy"},
        {"start inbound/tun[tun-in]: configure tun interface: device busy", "tun_busy"},
        {busy, "tun_busy"},
        // rows in order: a rights phrase beats a busy phrase in the same line
        {"configure tun interface: Access is denied.", "need_admin"},
        {"already exists; privilege not held", "need_admin"},
        // case-sensitive
        {"access is denied", "tunnel"},
        {"ADMINISTRATOR", "tunnel"},
        {"Configure TUN Interface", "tunnel"},
        // Linux wording means nothing special here
        {"configure tun interface: operation not permitted", "tun_busy"},
        {"open /dev/net/tun: permission denied", "tunnel"},
        {"decode config: unknown field", "tunnel"},
        // only the last 2048 bytes count: the phrase begins exactly there, then one byte before
        {"Access is denied" + std::string(2048 - 16, '.'), "need_admin"},
        {"Access is denied" + std::string(2048 - 15, '.'), "tunnel"},
        {"Access is denied\r\n" + std::string(3000, '.') + busy, "tun_busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phrase.substr(0, 60) + " (" + std::to_string(c.phrase.size()) + " bytes)");
        ScopedEnvironment fail(L"ZARN_TESTCORE_PHRASE", c.phrase);
        const CoreResult result = start();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, MessageForCode(c.code));
        EXPECT_FALSE(supervisor.CoreAlive());
        EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
        EXPECT_EQ(readFile(folders.logFile()), c.phrase); // stderr, byte for byte
    }
}

TEST_F(CoreSupervisorTest, CoreThatExitsSilentlyEndsAsTunnel)
{
    folders.installCore();
    ScopedEnvironment exitAtOnce(L"ZARN_TESTCORE_EXIT_AFTER_MS", std::string("0"));
    const CoreResult result = start();
    EXPECT_EQ(result.code, "tunnel");
    EXPECT_EQ(result.message, "Could not start the tunnel.");
    EXPECT_EQ(readFile(folders.logFile()), "");
    EXPECT_FALSE(std::filesystem::exists(folders.configFile()));
}

TEST_F(CoreSupervisorTest, MissingCoreTouchesNothing)
{
    writeFile(folders.logFile(), "output of an earlier run");
    const auto before = listing(folders.data());

    const CoreResult result = start();
    EXPECT_EQ(result.code, "missing_core");
    EXPECT_EQ(result.message, "sing-box.exe is not next to the app. Run tools/download_singbox_windows.ps1.");
    EXPECT_EQ(listing(folders.data()), before);
    EXPECT_EQ(readFile(folders.logFile()), "output of an earlier run");
    EXPECT_FALSE(supervisor.CoreAlive());

    // Not even the data folder is created.
    const CoreFolders fresh;
    CoreSupervisor elsewhere{CorePaths{fresh.program(), fresh.data() / L"not yet"}};
    EXPECT_EQ(elsewhere.StartCore("{}").code, "missing_core");
    EXPECT_FALSE(std::filesystem::exists(fresh.data() / L"not yet"));
}

TEST_F(CoreSupervisorTest, StrayCoreFromOwnFolderIsEndedOneFromElsewhereKeepsRunning)
{
    folders.installCore();
    const auto elsewhere = folders.makeFolder(L"elsewhere");
    folders.installCore(elsewhere);
    const auto document = folders.makeFolder(L"loose") / L"doc.json";
    writeFile(document, "{}");
    const auto startLoose = [&](const std::filesystem::path &folder) {
        std::string error;
        auto child = platform::spawnTiedChild(
            {folder / L"sing-box.exe", {"run", "-c", utf8(document), "-D", utf8(folder)}, folder, {}},
            &error);
        EXPECT_TRUE(child) << error;
        return child;
    };
    auto own = startLoose(folders.program());
    auto foreign = startLoose(elsewhere);
    ASSERT_TRUE(own && foreign);
    ASSERT_TRUE(platform::isRunning(*own) && platform::isRunning(*foreign));
    WatchedProcess ownWatch(static_cast<std::uint32_t>(platform::processId(*own)));

    // The host may name its own folder in another case than the one the stray was started from.
    CoreSupervisor shouting{CorePaths{upperCase(folders.program()), folders.data()}};
    EXPECT_TRUE(shouting.StartCore("{}").success);
    EXPECT_FALSE(platform::isRunning(*own));
    EXPECT_EQ(ownWatch.exitCode(), 1u);
    EXPECT_TRUE(platform::isRunning(*foreign));
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u); // only the new core

    // End both cores before the test does: a core still running when the test process exits keeps
    // the test's output open under Wine until its job is torn down.
    shouting.StopCore();
    platform::terminate(*foreign);
    EXPECT_EQ(platform::waitForExit(*foreign, 3s), platform::WaitResult::Exited);
}

TEST_F(CoreSupervisorTest, StartReplacesARunningCore)
{
    folders.installCore();
    ASSERT_TRUE(start().success);
    const std::uint32_t first = runningCore();
    ASSERT_NE(first, 0u);
    WatchedProcess firstWatch(first);

    ASSERT_TRUE(start().success);
    EXPECT_EQ(firstWatch.exitCode(), 1u);
    const std::uint32_t second = runningCore();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_TRUE(supervisor.CoreAlive());
}

TEST_F(CoreSupervisorTest, LogHoldsTheLastRunOnly)
{
    folders.installCore();
    {
        ScopedEnvironment fail(L"ZARN_TESTCORE_PHRASE", std::string("marker of the first run"));
        ASSERT_EQ(start().code, "tunnel");
    }
    ASSERT_EQ(supervisor.ReadLogTail(), "marker of the first run");

    ASSERT_TRUE(start().success);
    EXPECT_TRUE(pollUntil([&] { return supervisor.ReadLogTail().find("started") != std::string::npos; }, 5s));
    EXPECT_EQ(readFile(folders.logFile()).find("marker"), std::string::npos);
}

TEST_F(CoreSupervisorTest, DocumentAndPathsReachTheCoreUnchanged)
{
    // Spaces and characters outside the ANSI code page in the data folder's name; a longer
    // document left by an earlier run must not leave its tail behind.
    const CoreFolders spaced(L"data folder \u00fc\u4e2d");
    spaced.installCore();
    writeFile(spaced.configFile(), std::string(4096, 'x'));
    const auto report = spaced.makeFolder(L"report");
    ScopedEnvironment reportTo(L"ZARN_TESTCORE_REPORT_DIR", utf8(report));
    const std::string document = "{\"a\":\"\xc3\xbc\"\r\n,\"b\":1}\n\0\x1a tail"s;

    CoreSupervisor spacedSupervisor{spaced.paths()};
    ASSERT_TRUE(spacedSupervisor.StartCore(document).success);
    EXPECT_FALSE(std::filesystem::exists(spaced.configFile()));
    // The core reports before it announces itself.
    ASSERT_TRUE(
        pollUntil([&] { return spacedSupervisor.ReadLogTail().find("started") != std::string::npos; }, 5s));
    EXPECT_EQ(readFile(report / L"config.copy"), document);
    EXPECT_EQ(readFile(report / L"args.txt"), "run\n-c\n" + utf8(spaced.configFile()) + "\n-D\n" +
                                                  utf8(spaced.data()) + "\ncwd=" + utf8(spaced.program()) +
                                                  "\n");
}

TEST_F(CoreSupervisorTest, EarlyExitIsClassifiedInADataFolderOutsideTheAnsiCodePage)
{
    // A user name in Chinese puts such characters into the local application data folder.
    const CoreFolders named(L"\u4e2d\u6587 \u00fc");
    named.installCore();
    ScopedEnvironment fail(L"ZARN_TESTCORE_PHRASE", std::string("open wintun: Access is denied."));

    CoreSupervisor namedSupervisor{named.paths()};
    EXPECT_EQ(namedSupervisor.StartCore("{}").code, "need_admin");
    EXPECT_EQ(namedSupervisor.ReadLogTail(), "open wintun: Access is denied.");
    EXPECT_FALSE(std::filesystem::exists(named.configFile()));
}

TEST_F(CoreSupervisorTest, UnwritableDocumentFailsBeforeAnyCoreStarts)
{
    folders.installCore();
    // A folder in the document's place cannot be opened as a file.
    std::filesystem::create_directory(folders.configFile());
    writeFile(folders.configFile() / L"keep", "x");

    const CoreResult result = start();
    EXPECT_EQ(result.code, "config_write");
    EXPECT_EQ(result.message, "Could not write the tunnel config.");
    EXPECT_FALSE(supervisor.CoreAlive());
    EXPECT_TRUE(processesRunning(folders.core()).empty());
    EXPECT_FALSE(std::filesystem::exists(folders.logFile()));
}

TEST_F(CoreSupervisorTest, LogThatCannotBeCreatedDoesNotStopTheStart)
{
    folders.installCore();
    std::filesystem::create_directory(folders.logFile());
    writeFile(folders.logFile() / L"keep", "x");

    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    EXPECT_EQ(supervisor.ReadLogTail(), "");
}

TEST_F(CoreSupervisorTest, CoreThatDiesAfterSurvivingTheStartCountsAsStarted)
{
    folders.installCore();
    ScopedEnvironment exitLater(L"ZARN_TESTCORE_EXIT_AFTER_MS", std::string("1200"));

    EXPECT_TRUE(start().success);
    EXPECT_TRUE(supervisor.CoreAlive());
    EXPECT_TRUE(pollUntil([&] { return !supervisor.CoreAlive(); }, 10s));
    supervisor.StopCore();
    EXPECT_FALSE(supervisor.CoreAlive());
}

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

TEST_F(CoreSupervisorTest, CoreDiesWithItsHost)
{
    folders.installCore();
    const auto output = folders.makeFolder(L"host") / L"out.txt";
    LooseProcess host(tiedHostBinary(), {folders.program(), folders.data()}, output);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(pollUntil([&] { return readFile(output).find('\n') != std::string::npos; }, 10s));
    ASSERT_EQ(readFile(output), "started\n");
    const std::uint32_t id = runningCore();
    ASSERT_NE(id, 0u);
    WatchedProcess core(id);

    host.kill(); // no clean-up runs in the host: only the job can end the core
    ASSERT_TRUE(host.waitForEnd(5s));
    EXPECT_TRUE(pollUntil([&] { return core.ended(); }, 5s));
}

TEST(CoreFolderDefaults, ProgramFolderAndLocalAppDataFolder)
{
    EXPECT_TRUE(std::filesystem::exists(CoreSupervisor::ExecutableDirectory() / L"windows_host_tests.exe"));
    wchar_t localAppData[MAX_PATH];
    const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", localAppData, MAX_PATH);
    ASSERT_GT(size, 0u);
    ASSERT_LT(size, static_cast<DWORD>(MAX_PATH));
    const std::filesystem::path data = CoreSupervisor::DataDirectory();
    EXPECT_EQ(data, std::filesystem::path(std::wstring(localAppData, size)) / L"ZarnVPN");
    EXPECT_TRUE(std::filesystem::is_directory(data));
    const CoreSupervisor defaults;
    EXPECT_EQ(defaults.ConfigFile(), data / L"tun.json");
    EXPECT_EQ(defaults.LogFile(), data / L"sing-box.log");
    EXPECT_EQ(defaults.CoreExecutable(), CoreSupervisor::ExecutableDirectory() / L"sing-box.exe");
}

} // namespace
} // namespace zarn::host::test
