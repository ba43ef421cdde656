// Linux behaviour of the supervisor and the platform layer: the core's process and files, rights,
// the per-user folder, the stale tunnel address in a network namespace, and a host killed hard.
#include "host/core_supervisor.h"

#include "host_test_support.h"
#include "posix_tools.h"
#include "platform/platform.h"
#include "platform/posix/helper_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace zarn::host::test {
namespace {

// Exercises starting and stopping the core process on Linux, and the file, folder and rights
// helpers beneath it, with real processes, permissions and signals. Script cores installed in a
// temporary program folder write what they observe into the data folder, which reaches them as
// their fifth argument, and the tests poll for those files. Steps that would spoil the test
// process, such as closing its standard descriptors, dropping rights or changing its network
// namespace, run in a forked child or a separate thread. The fixture skips its tests when there
// are no rights to start a core.
mode_t modeOf(const std::filesystem::path &path)
{
    // Zeroed first, so a path that lstat cannot read gives mode 0, which matches none of the modes
    // the tests expect.
    struct stat info {};
    ::lstat(path.c_str(), &info);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// Splits at newlines and drops them. A final newline adds no empty entry, so "a\nb\n" gives two
// lines, and a test can compare the exact number of lines a script printed.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Clears every capability of this process (a child about to act as an ordinary account).
void dropCapabilities()
{
    // The pid field stays 0, which means the calling thread. That is enough in a freshly forked
    // child, which has only one thread.
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    // Version 3 spreads the 64 capability bits over two 32-bit elements. All zero clears the
    // effective, permitted and inheritable sets together.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    ::syscall(SYS_capset, &header, data);
}

// A core that reports how it was started, while the document still exists.
constexpr const char *kReportingCore = R"sh(#!/bin/sh
seen="$5/seen"
cat > "$5/seen-config"
{
  for a in "$0" "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'cwd=%s\n' "$(pwd -P)"
  case "$(readlink /proc/$$/fd/0)" in pipe:*) echo 'stdin=a pipe' ;; *) echo 'stdin=something else' ;; esac
  printf 'pid=%s\n' "$$"
} > "$seen.part"
mv "$seen.part" "$seen"
echo "core output on stdout"
echo "core output on stderr" >&2
exec sleep 60
)sh";

TEST(LinuxCoreValues, CoreNameMessageAndRightsPhrases)
{
    EXPECT_EQ(platform::coreExecutableName(), "sing-box");
    EXPECT_EQ(MessageForCode("missing_core"),
              "sing-box is not next to the app. Run tools/fetch-sing-box.sh.");

    struct Case {
        std::string tail;
        std::string code;
    };
    // The third row is the end of the first without its "start inbound/tun" part, and the code
    // changes from need_admin to tun_busy. The last row shows that a bare denial is not taken as
    // missing rights either.
    const std::vector<Case> cases{
        // the Linux line names the tun interface too: the rights phrase must win
        {"start inbound/tun[tun-in]: configure tun interface: operation not permitted", "need_admin"},
        {"open /dev/net/tun: permission denied", "need_admin"},
        {"configure tun interface: Operation not permitted", "tun_busy"},
        {"Permission denied", "tunnel"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyLogTail(c.tail), c.code) << c.tail;
}

TEST(WritePrivateFile, WritesTheBytesUnchangedForTheOwnerOnly)
{
    TempFolder folder;
    const auto file = folder.path() / "tun.json";
    // A non-ASCII letter, a CR LF pair and a NUL byte would each expose a text conversion or a
    // length taken from a C string.
    std::string bytes = "{\"city\":\"Zürich\"}\r\n";
    // The NUL is appended as a counted string, because a plain literal would end at it when
    // converted to std::string.
    bytes += std::string(1, '\0') + "tail";

    ASSERT_TRUE(platform::writePrivateFile(file, bytes));
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_EQ(modeOf(file), 0600u);

    // A file left from an earlier run is truncated and made private as well.
    std::ofstream(file) << std::string(100, 'x');
    // The wide mode is set explicitly, so the check does not depend on the umask. The mode given
    // to open() applies only to a file it creates, so an existing file needs its rights changed
    // separately.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    ASSERT_TRUE(platform::writePrivateFile(file, "{}"));
    EXPECT_EQ(readFile(file), "{}");
    EXPECT_EQ(modeOf(file), 0600u);

    // Empty content is a valid document and must still cut the file down to nothing, not count as
    // a failure.
    ASSERT_TRUE(platform::writePrivateFile(file, ""));
    EXPECT_EQ(readFile(file), "");

    // A missing parent folder is a failure; the writer does not create it.
    EXPECT_FALSE(platform::writePrivateFile(folder.path() / "missing" / "tun.json", "{}"));

    // Never through a link: the document must not land wherever the link points.
    const auto target = folder.path() / "elsewhere";
    // The known text shows afterwards whether the refused write truncated or changed the link's
    // target.
    std::ofstream(target) << "untouched";
    std::filesystem::create_symlink(target, folder.path() / "linked.json");
    EXPECT_FALSE(platform::writePrivateFile(folder.path() / "linked.json", "{}"));
    EXPECT_EQ(readFile(target), "untouched");
}

TEST(HoldPrivateDirectory, HoldsARealFolderAndRefusesALink)
{
    TempFolder root;
    const auto real = root.path() / "ZarnVPN";
    std::filesystem::create_directory(real);
    std::string why;
    // The reason is streamed into the assertion, so a refusal on an unusual test machine explains
    // itself.
    EXPECT_TRUE(platform::holdPrivateDirectory(real, &why)) << why;

    const auto linked = root.path() / "linked";
    std::filesystem::create_directory_symlink(real, linked);
    // The link leads to the very folder that was accepted above, so the refusal can only come from
    // the link itself.
    EXPECT_FALSE(platform::holdPrivateDirectory(linked, &why));
    EXPECT_EQ(why, "refusing the folder " + linked.string() + ": it is a symbolic link");
    EXPECT_FALSE(platform::holdPrivateDirectory(root.path() / "missing", &why));
}

TEST(HoldPrivateDirectory, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    TempFolder root;
    const auto folder = root.path() / "ZarnVPN";
    std::filesystem::create_directory(folder);
    // Only a privileged process may give a folder away, which is why the test skips itself for
    // other accounts.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_FALSE(platform::holdPrivateDirectory(folder, &why));
    // The skip above guarantees that the test runs as root, so the expected owner in the message
    // can be written as uid 0.
    EXPECT_EQ(why, "refusing the folder " + folder.string() + ": it belongs to uid 65534, not to uid 0");
}

TEST(DataDirectory, LiesInTheUserStateFolderAndIsPrivate)
{
    TempFolder root;
    const auto home = root.path() / "home";
    // An empty optional stands for a variable that is not set, as opposed to one set to an empty
    // string. Both cases, and a relative path, must lead to the folder below HOME.
    struct Case {
        std::optional<std::string> xdgStateHome;
        std::filesystem::path expected;
    };
    const std::vector<Case> cases{
        {(root.path() / "state").string(), root.path() / "state" / "ZarnVPN"},
        {std::nullopt, home / ".local" / "state" / "ZarnVPN"},
        {std::string(""), home / ".local" / "state" / "ZarnVPN"},
        {std::string("relative/state"), home / ".local" / "state" / "ZarnVPN"}, // relative: not valid
    };
    ScopedEnvironment homeVariable("HOME", home.string());
    for (const Case &c : cases) {
        ScopedEnvironment xdg("XDG_STATE_HOME", c.xdgStateHome);
        // Asking for the path also creates the folder: nothing in the test makes it, yet the next
        // line expects it to exist. The last three rows share one path, so they also cover a
        // folder that is already there.
        EXPECT_EQ(CoreSupervisor::DataDirectory(), c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected));
        EXPECT_EQ(modeOf(c.expected), 0700u);
    }
    // Parents created on the way must be private too, not just the last folder.
    EXPECT_EQ(modeOf(home / ".local"), 0700u);
}

// Base of the tests that start a real core. A skip in SetUp keeps the test body from running, so
// the bodies may rely on having the rights.
class LinuxCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::isElevated())
            GTEST_SKIP() << "starting a core needs root or CAP_NET_ADMIN";
    }

    // GoogleTest builds a new fixture object for each test, so no test sees the files or cores
    // folder of another.
    CoreFolders folders;
};

TEST_F(LinuxCoreTest, CoreGetsItsArgumentsFoldersAndItsDocumentOnItsInput)
{
    // The script writes its report under a temporary name and renames it when complete, so a test
    // that finds "seen" can read the whole report at once. Its final exec keeps the process id, so
    // the reported pid stays that of the running core.
    folders.installScriptCore(kReportingCore);
    std::string document = "{\"city\":\"Zürich\"}\r\n";
    document += std::string(1, '\0') + "\x01";
    CoreSupervisor supervisor(folders.paths());

    ASSERT_TRUE(supervisor.StartCore(document).success);
    const auto seen = folders.data() / "seen";
    // StartCore can return before the script has got as far as its report, so the file is awaited
    // rather than expected at once.
    ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(seen); }, 5s));
    const auto lines = linesOf(readFile(seen));
    // The first entry is the script's own path, followed by the five arguments. The working folder
    // is compared in canonical form because "pwd -P" resolves links, and a temporary folder may
    // lie behind one.
    const std::vector<std::string> expected{
        "arg=" + folders.core().string(),
        "arg=run",
        "arg=-c",
        "arg=stdin",
        "arg=-D",
        "arg=" + folders.data().string(),
        "cwd=" + std::filesystem::canonical(folders.program()).string(),
        "stdin=a pipe",
    };
    // The extra line is the pid, which cannot be known beforehand and is therefore left out of the
    // comparison below.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    // Byte for byte, and read to its end: the pipe was closed behind the document.
    EXPECT_EQ(readFile(folders.data() / "seen-config"), document);

    // Skips the four characters of "pid=".
    const pid_t core = std::stoi(lines.back().substr(4));
    EXPECT_EQ(::getpgid(core), core); // its own process group
    // The script prints these lines only after renaming its report, so finding "seen" does not yet
    // mean that they are in the log.
    EXPECT_TRUE(pollUntil(
        [&] {
            const std::string log = readFile(folders.logFile());
            return log.find("core output on stdout") != std::string::npos &&
                   log.find("core output on stderr") != std::string::npos;
        },
        5s));

    supervisor.StopCore();
    EXPECT_TRUE(processGone(core));
}

TEST_F(LinuxCoreTest, HostWithoutStandardDescriptorsStillGivesTheCoreItsOwn)
{
    folders.installScriptCore(kReportingCore);
    // A host started from a desktop launcher may have no stdin, stdout or stderr at all.
    const pid_t host = ::fork();
    // The child must leave through _exit: a normal return would carry on with the test run in a
    // second process and remove the folders the parent still reads.
    if (host == 0) {
        // New descriptors take the lowest free numbers, so whatever the supervisor opens next can
        // land on 0, 1 or 2, the very numbers the core's own streams need. This is the clash the
        // test provokes.
        for (int fd = 0; fd <= 2; ++fd)
            ::close(fd);
        CoreSupervisor supervisor(folders.paths());
        const bool started = supervisor.StartCore("{}").success;
        const bool reported = pollUntil([&] { return std::filesystem::exists(folders.data() / "seen"); }, 5s);
        // Stopped explicitly, because _exit runs no destructors and the supervisor would otherwise
        // not get to clean up.
        supervisor.StopCore();
        ::_exit(started && reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(host, &status, 0), host);
    // Assertions made in the child would be lost to the parent, so the exit status carries the
    // result: 0 means started and reported.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The newlines on both sides make this match a whole line of the report.
    EXPECT_NE(readFile(folders.data() / "seen").find("\nstdin=a pipe\n"), std::string::npos);
    EXPECT_EQ(readFile(folders.data() / "seen-config"), "{}");
    const std::string log = readFile(folders.logFile());
    EXPECT_NE(log.find("core output on stdout"), std::string::npos) << log;
    EXPECT_NE(log.find("core output on stderr"), std::string::npos) << log;
}

TEST_F(LinuxCoreTest, CoreFileThatCannotRunFailsWithSpawn)
{
    folders.installScriptCore("#!/bin/sh\nexec sleep 60\n");
    // The content is a working script; only the missing execute bit makes the start fail, even for
    // root.
    std::filesystem::permissions(folders.core(), std::filesystem::perms(0644));
    CoreSupervisor supervisor(folders.paths());

    const CoreResult result = supervisor.StartCore("{}");
    EXPECT_EQ(result.code, "spawn");
    EXPECT_EQ(result.message, "Could not start sing-box.");
    EXPECT_FALSE(supervisor.CoreAlive());
}

TEST_F(LinuxCoreTest, DataFolderOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    folders.installStubCore();
    // The supervisor's own user no longer owns the data folder, which holdPrivateDirectory refuses
    // when tested directly above.
    ASSERT_EQ(::chown(folders.data().c_str(), 65534, 65534), 0);
    CoreSupervisor supervisor(folders.paths());
    EXPECT_EQ(supervisor.StartCore(coreDocument()).code, "config_write");
    // An empty folder shows that the refusal came before anything was written, and the next line
    // that no core was started.
    EXPECT_TRUE(std::filesystem::is_empty(folders.data()));
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(LinuxCoreTest, DocumentTheCoreRejectsEndsAsTunnel)
{
    folders.installStubCore();
    CoreSupervisor supervisor(folders.paths());
    const CoreResult result = supervisor.StartCore(R"({"bogus":true})");
    EXPECT_EQ(result.code, "tunnel");
    // The stub's complaint has to reach the log, since the log is where a user finds the reason
    // behind the general code.
    EXPECT_NE(supervisor.ReadLogTail().find("unknown field"), std::string::npos) << supervisor.ReadLogTail();
}

// Runs on any account: an ordinary one tries the start itself; one with rights gives them up in a
// child first (root becomes nobody, and every capability goes).
TEST(StartWithoutRights, ReportsNeedAdminAndTouchesNothing)
{
    CoreFolders folders;
    folders.installStubCore();
    // Known text in the log shows at the end whether a refused start emptied or extended it.
    writeFile(folders.logFile(), "earlier run");
    // Returns a plain bool so that the same check serves both in this process and in the child,
    // where a failed expectation would go unseen.
    const auto startWithoutRights = [&folders] {
        CoreSupervisor supervisor(folders.paths());
        const CoreResult result = supervisor.StartCore(coreDocument());
        return result.code == "need_admin" &&
               result.message == "Zarn needs Administrator rights to create the tunnel.";
    };

    if (!platform::isElevated()) {
        EXPECT_TRUE(startWithoutRights());
    } else {
        const pid_t child = ::fork();
        if (child == 0) {
            // Groups go first, then the group id, and the user id last: once root is given up, the
            // process may no longer change the other two.
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(2);
            // Also needed where the process is not root but holds capabilities, since no change of
            // user id clears them there.
            dropCapabilities();
            // Each exit status names a stage: 2 the ids could not be changed, 3 rights remained, 4
            // the start gave another answer than expected.
            if (platform::isElevated())
                ::_exit(3);
            ::_exit(startWithoutRights() ? 0 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Read in the parent in both branches, so the check covers a start tried in the child as well.
    EXPECT_EQ(readFile(folders.logFile()), "earlier run");
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(LinuxCoreTest, StaleTunnelAddressIsGoneBeforeTheCoreStarts)
{
    const auto ip = findIpTool();
    if (!ip)
        GTEST_SKIP() << "the ip tool is not installed";
    // The core records the addresses it finds when it starts.
    folders.installScriptCore("#!/bin/sh\n" + *ip +
                              " -o addr show > \"$5/addresses.part\"\n"
                              "mv \"$5/addresses.part\" \"$5/addresses\"\n"
                              "exec sleep 60\n");
    // As with the other reporting script, the final name appears only after the rename, so its
    // presence means the list is complete.
    const auto addresses = folders.data() / "addresses";

    // Everything runs in a thread of its own network namespace: the supervisor's netlink socket
    // and the processes it starts live there too, and the namespace ends with the thread.
    std::string skipped;
    // Holds nothing but what the thread hands back: these variables are read only after the join,
    // so they need no lock.
    std::vector<std::string> before;
    std::optional<CoreResult> result;
    std::thread inNamespace([&] {
        // unshare moves only the calling thread, so the rest of the test process stays in its
        // original network.
        if (::unshare(CLONE_NEWNET) != 0) {
            // The reason is stored for later because GTEST_SKIP works by returning from the
            // function it stands in, which here would be the lambda and not the test.
            skipped = std::string("cannot create a network namespace: ") + std::strerror(errno);
            return;
        }
        // Both families, on several interfaces and with other prefix lengths; "nodad" so that no
        // IPv6 entry is still tentative when the supervisor looks.
        std::vector<std::vector<std::string>> setup;
        // A kernel may not offer veth pairs. The test then goes on with the loopback addresses
        // alone, and the last checks allow for that.
        if (run({*ip, "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"}) == 0) {
            setup = {{*ip, "addr", "add", "172.19.88.1/30", "dev", "zt0"},
                     {*ip, "addr", "add", "10.77.0.1/24", "dev", "zt0"},
                     {*ip, "addr", "add", "172.19.88.1/32", "dev", "zt1"},
                     {*ip, "-6", "addr", "add", "fdfe:dcba:9876::1/126", "dev", "zt0", "nodad"},
                     {*ip, "-6", "addr", "add", "fdfe:dcba:9876::2/126", "dev", "zt0", "nodad"},
                     {*ip, "-6", "addr", "add", "fdfe:dcba:9876::1/64", "dev", "zt1", "nodad"}};
        }
        setup.push_back({*ip, "addr", "add", "172.19.88.1/30", "dev", "lo"});
        setup.push_back({*ip, "-6", "addr", "add", "fdfe:dcba:9876::1/128", "dev", "lo", "nodad"});
        for (const auto &command : setup)
            if (run(command) != 0) {
                skipped = "cannot set up the test addresses (is IPv6 disabled?)";
                return;
            }
        CoreSupervisor supervisor(folders.paths());
        // Stays empty when the thread left early, which the assertion after the join tells apart
        // from a failed start.
        result = supervisor.StartCore("{}");
        pollUntil([&] { return std::filesystem::exists(addresses); }, 5s);
        supervisor.StopCore();
    });
    inNamespace.join();
    if (!skipped.empty())
        GTEST_SKIP() << skipped;

    ASSERT_TRUE(result && result->success);
    const std::string seen = readFile(addresses);
    EXPECT_EQ(seen.find("172.19.88.1"), std::string::npos) << seen;
    // The slash ends the address, so the surviving ::2 entry or a longer address beginning with
    // the same digits does not count as a match.
    EXPECT_EQ(seen.find("fdfe:dcba:9876::1/"), std::string::npos) << seen;
    // The interface name is in the list only if the veth pair was created; without it there are no
    // bystander addresses to look for.
    if (seen.find("zt0") != std::string::npos) {
        EXPECT_NE(seen.find("10.77.0.1/24"), std::string::npos) << seen; // other addresses stay
        EXPECT_NE(seen.find("fdfe:dcba:9876::2/126"), std::string::npos) << seen;
    }
}

TEST_F(LinuxCoreTest, AStoppedCoreMayFinishCleaningUpBeforeItIsKilled)
{
    if (!platform::isElevated())
        GTEST_SKIP() << "starting a core needs root or CAP_NET_ADMIN";
    // A core that takes its routes down for 1.5 s when asked to end, as the real one may.
    folders.installScriptCore("#!/bin/sh\n"
                              "trap 'sleep 1.5; echo done > \"$5/cleaned\"; exit 0' TERM\n"
                              "while :; do sleep 0.1; done\n");
    // The trap needs 1.5 s before it writes its file, which makes a core killed too early visible
    // as a missing file.
    CoreSupervisor supervisor(folders.paths());
    ASSERT_TRUE(supervisor.StartCore("{}").success);
    const auto asked = std::chrono::steady_clock::now();
    supervisor.StopCore();
    // 800 ms is well below the 1.5 s clean-up, so StopCore cannot have waited for the core to end.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 800ms); // the caller is answered at once
    // This call does the waiting. Only after it may the test expect the file and the absence of
    // the process.
    supervisor.FinishStopping();
    EXPECT_EQ(readFile(folders.data() / "cleaned"), "done\n");
    EXPECT_TRUE(processesRunning(folders.core()).empty());
}

TEST_F(LinuxCoreTest, CoreDiesWithinASecondOfAKilledHost)
{
    folders.installStubCore();
    // Orphans come to this process, so it can see how the core ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

    int output[2];
    // Close-on-exec keeps both original ends out of the host. The copy made by dup2 has no such
    // flag, so the host keeps its standard output.
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Held in mutable strings because posix_spawn takes an array of char pointers, and they must
    // live until the call returns.
    std::string program = ZARN_TIED_HOST_PATH;
    std::string programDir = folders.program().string();
    std::string dataDir = folders.data().string();
    char *argv[] = {program.data(), programDir.data(), dataDir.data(), nullptr};
    pid_t host = -1;
    ASSERT_EQ(::posix_spawn(&host, argv[0], &actions, nullptr, argv, environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);

    std::string line;
    pollfd readable{output[0], POLLIN, 0};
    // A line may arrive in pieces, so reading goes on up to the newline. Each wait is limited to
    // 20 s, and since this process closed its write end, a host that dies early ends the loop too.
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 20000) > 0) {
        char buffer[256];
        const ssize_t size = ::read(output[0], buffer, sizeof buffer);
        if (size <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(size));
    }
    ::close(output[0]);
    ASSERT_EQ(line, "started\n");
    // The core must be seen running before the kill; otherwise its absence later would prove
    // nothing.
    const auto cores = processesRunning(folders.core());
    ASSERT_EQ(cores.size(), 1u);

    // SIGKILL cannot be caught, so the host gets no chance to stop the core itself.
    ASSERT_EQ(::kill(host, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    // By the time the host can be reaped, its children have already passed to this process, so the
    // core can be waited for below.
    ASSERT_EQ(::waitpid(host, nullptr, 0), host);
    int status = 0;
    const auto core = static_cast<pid_t>(cores.front());
    // Works only because of the subreaper setting: for a process that is not its child waitpid
    // would return -1 and the poll would run out.
    EXPECT_TRUE(pollUntil([&] { return ::waitpid(core, &status, WNOHANG) == core; }, 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
    // Tells a core that was killed from one that merely ended by itself in that second.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(ElevatedHelperCommand, IsPkexecFoundOnThePathWithTheHelpersAbsolutePath)
{
    TempFolder bin;
    std::filesystem::create_directory(bin.path() / "bin");
    std::ofstream(bin.path() / "bin" / "pkexec") << "#!/bin/sh\n";
    // The file is never run here; it only has to be executable to be found.
    std::filesystem::permissions(bin.path() / "bin" / "pkexec", std::filesystem::perms::owner_all);
    const std::filesystem::path helper = "/opt/zarn/zarn-tunnel-helper";
    {
        // An empty or relative entry (the current folder) is never searched.
        ScopedEnvironment path("PATH", ":bin:" + (bin.path() / "bin").string());
        EXPECT_EQ(platform::elevatedHelperCommand(helper),
                  (std::vector<std::string>{(bin.path() / "bin" / "pkexec").string(), helper.string()}));
    }
    ScopedEnvironment path("PATH", (bin.path() / "empty").string());
    // No pkexec on the path gives an empty command, which a caller has to check before running it.
    EXPECT_TRUE(platform::elevatedHelperCommand(helper).empty());
    EXPECT_EQ(platform::relaunchForRights(), std::nullopt); // the window never relaunches itself here
}

} // namespace
} // namespace zarn::host::test
