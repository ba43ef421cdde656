#include "platform/process.h"
#include "platform/posix/files.h"
#include "platform/posix/pipe_stream.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <thread>

namespace zarn::platform {

struct ChildProcess {
    pid_t pid = -1;
    int pidfd = -1;     // -1 when the kernel has no pidfd_open: waits then poll
    std::thread feeder; // writes the child's input; ends once it is all read or the child is gone
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollStep{5};
constexpr milliseconds kReapLimit{1000};

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool sendThroughPidfd(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    (void)pidfd;
    (void)signal;
    errno = ENOSYS;
    return false;
#endif
}

// Waits until the pidfd reports that its process has ended.
WaitResult pollPidfd(int pidfd, milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready > 0)
            return WaitResult::Exited;
        if (ready == 0)
            return WaitResult::TimedOut;
        if (errno != EINTR)
            return WaitResult::Failed;
    }
}

// Our own child has ended (it stays a zombie, so its pid and process group stay ours).
std::optional<bool> childEnded(pid_t pid)
{
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD ? std::optional<bool>(true) : std::nullopt;
    return info.si_pid == pid;
}

// Any process, ours or not, has ended: gone from /proc or a zombie.
bool processGone(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH;
    char buffer[512];
    const ssize_t size = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (size <= 0)
        return true;
    const std::string_view stat(buffer, static_cast<std::size_t>(size));
    // "pid (comm) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto close = stat.rfind(')');
    return close != std::string_view::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

template <typename Ended> bool pollUntil(Ended ended, milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (ended())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

std::string exeOf(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(size));
    return target;
}

// A host started with a standard descriptor closed hands out 0, 1 or 2 for new files; the child's
// dup2 onto those numbers would then clobber one of them, so ours are kept above 2.
int aboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// Everything below runs in the forked child of a possibly multi-threaded parent: only
// async-signal-safe calls until exec.
[[noreturn]] void failInChild(int reportFd)
{
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

struct ChildSetup {
    const char *program;
    char *const *argv;
    const char *workingDirectory; // empty string: stay
    int input;
    int output;
    int reportFd;
    pid_t parent;
};

// A host that is not root but holds CAP_NET_ADMIN hands it on: without it the core cannot create
// its tunnel interface. Failures leave the core without it; it then reports missing rights itself.
void passNetAdminCapability()
{
    if (::geteuid() == 0)
        return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    auto &word = data[CAP_TO_INDEX(CAP_NET_ADMIN)];
    if ((word.permitted & CAP_TO_MASK(CAP_NET_ADMIN)) == 0)
        return;
    word.inheritable |= CAP_TO_MASK(CAP_NET_ADMIN);
    if (::syscall(SYS_capset, &header, data) != 0)
        return;
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0);
}

[[noreturn]] void runChild(const ChildSetup &setup)
{
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        failInChild(setup.reportFd);
    // The parent may have died before the death signal was armed: then nobody would send it.
    if (::getppid() != setup.parent)
        ::_exit(127);
    passNetAdminCapability();

    // Dispositions set to "ignore" and a blocked mask would survive exec; the core gets defaults.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::dup2(setup.input, STDIN_FILENO) < 0 || ::dup2(setup.output, STDOUT_FILENO) < 0 ||
        ::dup2(setup.output, STDERR_FILENO) < 0)
        failInChild(setup.reportFd);
    if (setup.workingDirectory[0] != '\0' && ::chdir(setup.workingDirectory) != 0)
        failInChild(setup.reportFd);
    // Descriptors the host opened without close-on-exec (sockets, files) are not the core's.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(setup.program, setup.argv);
    failInChild(setup.reportFd);
}

} // namespace

void ChildProcessDeleter::operator()(ChildProcess *child) const
{
    if (child == nullptr)
        return;
    kill(*child);
    // Reaped whatever it takes: given up on, it would stay a zombie as long as the host runs. After
    // SIGKILL only the kernel's own clean-up is left to wait for.
    while (::waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The child's end of its input is closed now: a write still waiting fails at once.
    if (child->feeder.joinable())
        child->feeder.join();
    closeQuietly(child->pidfd);
    delete child;
}

ChildHandle spawnTiedChild(const SpawnRequest &request, std::string *error)
{
    const auto fail = [error](std::string why) {
        if (error != nullptr)
            *error = std::move(why);
        return ChildHandle();
    };

    // Everything the child needs is prepared here: after fork it may not allocate.
    const std::string program = request.program.string();
    const std::string workingDirectory = request.workingDirectory.string();
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), request.args.begin(), request.args.end());
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The input is a pipe whose other end stays here (close-on-exec: no other child keeps it).
    int input = -1;
    int feed = -1;
    if (request.input.empty()) {
        input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return fail(std::string("pipe: ") + std::strerror(errno));
        input = ends[0];
        feed = ends[1];
    }
    int output = -1;
    if (!request.logFile.empty()) {
        std::string why;
        output = request.logFolder != nullptr
                     ? openOutputIn(*request.logFolder, request.logFile.string(), why)
                     : ::open(request.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (output < 0)
        output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) == 0) {
        report[0] = aboveStandardDescriptors(report[0]);
        report[1] = aboveStandardDescriptors(report[1]);
    }
    input = aboveStandardDescriptors(input);
    output = aboveStandardDescriptors(output);
    if (input < 0 || output < 0 || report[0] < 0 || report[1] < 0) {
        const std::string why = std::strerror(errno);
        for (const int fd : {input, feed, output, report[0], report[1]})
            closeQuietly(fd);
        return fail("prepare the child: " + why);
    }

    const ChildSetup setup{.program = program.c_str(),
                           .argv = argv.data(),
                           .workingDirectory = workingDirectory.c_str(),
                           .input = input,
                           .output = output,
                           .reportFd = report[1],
                           .parent = ::getpid()};
    // No signal handler of the host may run in the child between fork and exec.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        runChild(setup);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    ::close(input);
    ::close(output);
    if (pid < 0) {
        ::close(report[0]);
        closeQuietly(feed);
        return fail(std::string("fork: ") + std::strerror(forkError));
    }
    ::setpgid(pid, pid); // also here, so the group exists whichever side runs first

    int childError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        ::waitpid(pid, nullptr, 0);
        closeQuietly(feed);
        return fail("start " + program + ": " + std::strerror(childError));
    }

    ChildHandle child(new ChildProcess{pid, openPidfd(pid), {}});
    if (feed >= 0) {
        // Written while the child reads: a document larger than the pipe would block a plain write.
        child->feeder = std::thread([feed, bytes = request.input] {
            writeAll(feed, std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
            ::close(feed);
        });
    }
    return child;
}

WaitResult waitForExit(ChildProcess &child, std::chrono::milliseconds limit)
{
    if (child.pidfd >= 0)
        return pollPidfd(child.pidfd, limit);
    bool failed = false;
    const bool ended = pollUntil(
        [&] {
            const auto state = childEnded(child.pid);
            failed = !state.has_value();
            return failed || *state;
        },
        limit);
    if (failed)
        return WaitResult::Failed;
    return ended ? WaitResult::Exited : WaitResult::TimedOut;
}

bool isRunning(ChildProcess &child)
{
    const auto ended = childEnded(child.pid);
    return ended.has_value() && !*ended;
}

void terminate(ChildProcess &child)
{
    if (::kill(-child.pid, SIGTERM) != 0)
        ::kill(child.pid, SIGTERM);
}

void kill(ChildProcess &child)
{
    // The leader is not reaped yet, so the group id cannot belong to anybody else.
    if (::kill(-child.pid, SIGKILL) != 0)
        ::kill(child.pid, SIGKILL);
}

std::int64_t processId(const ChildProcess &child)
{
    return child.pid;
}

int terminateStrayProcesses(const std::filesystem::path &program, std::chrono::milliseconds waitEach)
{
    std::error_code ec;
    const std::string target = std::filesystem::weakly_canonical(program, ec).string();
    if (ec || target.empty())
        return 0;

    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parseError != std::errc() || end != name.data() + name.size() || pid == self)
            continue;
        if (exeOf(pid) == target)
            found.push_back(pid);
    }

    for (const pid_t pid : found) {
        const int pidfd = openPidfd(pid);
        if (pidfd >= 0) {
            // The pidfd pins the process: checked again, the signal cannot reach a reused pid.
            if (exeOf(pid) == target && sendThroughPidfd(pidfd, SIGTERM) &&
                pollPidfd(pidfd, waitEach) != WaitResult::Exited) {
                sendThroughPidfd(pidfd, SIGKILL);
                pollPidfd(pidfd, kReapLimit);
            }
            ::close(pidfd);
            continue;
        }
        if (::kill(pid, SIGTERM) == 0 && !pollUntil([pid] { return processGone(pid); }, waitEach)) {
            ::kill(pid, SIGKILL);
            pollUntil([pid] { return processGone(pid); }, kReapLimit);
        }
    }
    return static_cast<int>(found.size());
}

} // namespace zarn::platform
