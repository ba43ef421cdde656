// CoreSupervisor on Windows only: exit codes, the log read byte for byte, paths outside the ANSI
// code page, the job that ends the core with a killed host, and the real default folders. The
// contract both legs share is in tests/host/contract.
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

// Wine gives its processes an elevated token. Without one every case that starts a core would be
// skipped, so a rights check that went wrong must fail here instead.
TEST(WindowsRights, ThisProcessHasAnElevatedToken)
{
    EXPECT_TRUE(platform::isElevated());
}

class WindowsSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::isElevated()) << "no elevated token: no core can start"; }

    CoreResult start() { return supervisor.StartCore(coreDocument()); }

    // The single running core of the program folder; 0 when there is none or more than one.
    std::int64_t runningCore() const
    {
        const auto running = processesRunning(folders.core());
        return running.size() == 1 ? running.front() : 0;
    }

    CoreFolders folders;
    CoreSupervisor supervisor{folders.paths()};
    CoreSupervisor patientSupervisor{folders.paths(), kEarlyDeathWait}; // for cores that die at start
};

TEST_F(WindowsSupervisorTest, StoppedAndReplacedCoresEndWithExitCodeOne)
{
    folders.installStubCore();
    ASSERT_TRUE(start().success);
    const std::int64_t first = runningCore();
    ASSERT_NE(first, 0);
    WatchedProcess firstWatch(first);
    ASSERT_TRUE(start().success); // replaces the first
    EXPECT_EQ(firstWatch.exitCode(), 1u);

    const std::int64_t second = runningCore();
    ASSERT_NE(second, 0);
    WatchedProcess secondWatch(second);
    supervisor.StopCore();
    EXPECT_TRUE(secondWatch.ended());
    EXPECT_EQ(secondWatch.exitCode(), 1u);
}

TEST_F(WindowsSupervisorTest, EarlyExitLogIsReadByteForByteToItsLast2048Bytes)
{
    folders.installStubCore();
    struct Case {
        std::string phrase; // the core's whole output before it exits
        std::string code;
    };
    const std::string busy = "configure tun interface: Cannot create a file when that file already exists.";
    const std::vector<Case> cases{
        {"Cannot create a file when that file already exists.", "tun_busy"},
        {"already exists; privilege not held", "need_admin"},
        {"ADMINISTRATOR", "tunnel"},
        // Linux wording means nothing special here
        {"configure tun interface: operation not permitted", "tun_busy"},
        {"open /dev/net/tun: permission denied", "tunnel"},
        // only the last 2048 bytes count: the phrase begins exactly there, then one byte before
        {"Access is denied" + std::string(2048 - 16, '.'), "need_admin"},
        {"Access is denied" + std::string(2048 - 15, '.'), "tunnel"},
        {"Access is denied\r\n" + std::string(3000, '.') + busy, "tun_busy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phrase.substr(0, 60) + " (" + std::to_string(c.phrase.size()) + " bytes)");
        const auto failing = CoreBehaviour::failingWith(c.phrase);
        const CoreResult result = patientSupervisor.StartCore(coreDocument());
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(readFile(folders.logFile()), c.phrase); // stderr, byte for byte
    }
}

TEST_F(WindowsSupervisorTest, StrayCoreIsFoundWhateverTheCaseOfItsFolderName)
{
    folders.installStubCore();
    const auto document = folders.makeFolder(L"loose") / L"doc.json";
    writeFile(document, "{}");
    std::string error;
    auto stray = platform::spawnTiedChild(
        {folders.core(), {"run", "-c", utf8(document), "-D", utf8(folders.program())}, folders.program(), {}},
        &error);
    ASSERT_TRUE(stray) << error;
    WatchedProcess strayWatch(platform::processId(*stray));

    // The host may name its own folder in another case than the one the stray was started from.
    CoreSupervisor shouting{CorePaths{upperCase(folders.program()), folders.data()}};
    EXPECT_TRUE(shouting.StartCore("{}").success);
    EXPECT_TRUE(strayWatch.ended());
    EXPECT_EQ(strayWatch.exitCode(), 1u);
    EXPECT_EQ(processesRunning(folders.core()).size(), 1u);
    shouting.StopCore();
}

TEST_F(WindowsSupervisorTest, DocumentAndPathsReachTheCoreUnchanged)
{
    // Spaces and characters outside the ANSI code page in the data folder's name; the document,
    // byte for byte and larger than a pipe holds at once, through the core's standard input only.
    const CoreFolders spaced(L"data folder \u00fc\u4e2d");
    spaced.installStubCore();
    const auto report = spaced.makeFolder(L"report");
    ScopedEnvironment reportTo("ZARN_TESTCORE_REPORT_DIR", utf8(report));
    const std::string document = "{\"a\":\"\xc3\xbc\"\r\n,\"b\":1}\n\0\x1a tail"s + std::string(200'000, 'x');

    CoreSupervisor spacedSupervisor{spaced.paths()};
    ASSERT_TRUE(spacedSupervisor.StartCore(document).success);
    // The core reports before it announces itself.
    ASSERT_TRUE(
        pollUntil([&] { return spacedSupervisor.ReadLogTail().find("started") != std::string::npos; }, 10s));
    EXPECT_EQ(readFile(report / L"config.copy"), document);
    EXPECT_EQ(readFile(report / L"args.txt"), "run\n-c\nstdin\n-D\n" + utf8(spaced.data()) + "\ncwd=" +
                                                  utf8(spaced.program()) + "\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(spaced.data()), {}), 1); // the log alone
}

TEST_F(WindowsSupervisorTest, EarlyExitIsClassifiedInADataFolderOutsideTheAnsiCodePage)
{
    // A user name in Chinese puts such characters into the local application data folder.
    const CoreFolders named(L"\u4e2d\u6587 \u00fc");
    named.installStubCore();
    const auto failing = CoreBehaviour::failingWith("open wintun: Access is denied.");

    CoreSupervisor namedSupervisor{named.paths(), kEarlyDeathWait};
    EXPECT_EQ(namedSupervisor.StartCore("{}").code, "need_admin");
    EXPECT_EQ(namedSupervisor.ReadLogTail(), "open wintun: Access is denied.");
}

TEST_F(WindowsSupervisorTest, CoreDiesWithItsHost)
{
    folders.installStubCore();
    const auto output = folders.makeFolder(L"host") / L"out.txt";
    LooseProcess host(helperBinary(L"windows_tied_host.exe"), {folders.program(), folders.data()}, output);
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(pollUntil([&] { return readFile(output).find('\n') != std::string::npos; }, 10s));
    ASSERT_EQ(readFile(output), "started\n");
    const std::int64_t id = runningCore();
    ASSERT_NE(id, 0);
    WatchedProcess core(id);

    host.kill(); // no clean-up runs in the host: only the job can end the core
    ASSERT_TRUE(host.waitForEnd(5s));
    EXPECT_TRUE(pollUntil([&] { return core.ended(); }, 5s));
}

TEST(PrivateFiles, FileWithAnotherNameIsNotWritten)
{
    const TempFolder root;
    const auto precious = root.path() / L"precious";
    writeFile(precious, "not the host's to change");
    // A hard link names the same file: writing through it would change the other name's content.
    ASSERT_TRUE(::CreateHardLinkW((root.path() / L"tun.json").c_str(), precious.c_str(), nullptr));

    std::string why;
    EXPECT_FALSE(platform::writePrivateFile(root.path() / L"tun.json", "{}", &why));
    EXPECT_NE(why.find("hard links"), std::string::npos) << why;
    EXPECT_EQ(readFile(precious), "not the host's to change");
    EXPECT_TRUE(platform::removeFile(root.path() / L"tun.json"));
    EXPECT_EQ(readFile(precious), "not the host's to change");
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
    EXPECT_EQ(defaults.LogFile(), data / L"sing-box.log");
    EXPECT_EQ(defaults.CoreExecutable(), CoreSupervisor::ExecutableDirectory() / L"sing-box.exe");
}

} // namespace
} // namespace zarn::host::test
