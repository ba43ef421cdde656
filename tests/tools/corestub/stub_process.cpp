/*
 * Runs the core stub as a child process for tests and watches it from outside. Starting it sends
 * its two output streams to log files in the given directory, and the accessors read those files
 * back. Waiting for exit, waiting for a port and destruction all go through hasExited, which
 * collects the exit status once and remembers it. The port helpers choose a loopback port for the
 * child and poll until something listens there.
 */
#include "stub_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace zarn::corestub::test {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Port 0 lets the kernel choose a free port, which portOf then reads back.
int boundSocket(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    return fd;
}

int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

std::unique_ptr<StubProcess> StubProcess::start(const std::vector<std::string> &args,
                                                const std::map<std::string, std::string> &environment,
                                                const std::filesystem::path &directory)
{
    std::vector<std::string> envText;
    // Stub settings inherited from the test's own environment are dropped, so only those passed in
    // `environment` reach the child.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::string_view(*entry).rfind("ZARN_STUB_", 0) != 0)
            envText.emplace_back(*entry);
    for (const auto &[name, value] : environment)
        envText.push_back(name + "=" + value);

    std::vector<char *> argv{const_cast<char *>(ZARN_CORESTUB_PATH)};
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    // Filled only once `envText` is complete, because these pointers lead into its strings and a
    // growing vector would move them. Both arrays must end in a null pointer.
    std::vector<char *> envp;
    for (std::string &entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The directory must exist. A second start in the same directory empties the earlier logs.
    const std::string out = (directory / "stdout.log").string();
    const std::string err = (directory / "stderr.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // the test's own sockets stay with the test
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through -1.
    if (failed != 0)
        throw std::runtime_error("cannot start " + std::string(ZARN_CORESTUB_PATH));
    return std::unique_ptr<StubProcess>(new StubProcess(pid, directory));
}

StubProcess::StubProcess(pid_t pid, std::filesystem::path directory)
    : m_pid(pid), m_directory(std::move(directory)), m_startedAt(Clock::now())
{}

// A child still running is killed and then waited for, so no zombie remains. One already collected
// is not signalled, as its pid may belong to another process by now.
StubProcess::~StubProcess()
{
    if (!hasExited()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool StubProcess::hasExited()
{
    if (m_status)
        return true;
    int status = 0;
    // Zero means the child is still running. Once waitpid has returned the pid it cannot be asked
    // again, hence the stored status.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    // Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// Empty if the limit passes first. Even a zero limit checks the child once.
std::optional<int> StubProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (!hasExited() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return m_status;
}

void StubProcess::sendSignal(int signal) const
{
    ::kill(m_pid, signal);
}

std::string StubProcess::standardOutput() const
{
    return readFile(m_directory / "stdout.log");
}

std::string StubProcess::standardError() const
{
    return readFile(m_directory / "stderr.log");
}

// The socket is closed again so that the child can bind the port; nothing reserves the number
// after that.
int freeLoopbackPort()
{
    const int fd = boundSocket(0);
    const int port = portOf(fd);
    ::close(fd);
    return port;
}

bool waitForPort(int port, StubProcess &process, std::chrono::milliseconds limit)
{
    const auto deadline = StubProcess::Clock::now() + limit;
    // A child that has exited will never open the port, so the wait ends early with false.
    while (StubProcess::Clock::now() < deadline && !process.hasExited()) {
        // Each attempt takes a new socket, since one whose connect failed cannot be relied on for
        // another try.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(port);
        const bool open = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (open)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// m_port is read from m_fd, so m_fd must be declared first in the class. Nothing here accepts: the
// kernel completes connections into the backlog, and the client gets no answer.
SilentListener::SilentListener() : m_fd(boundSocket(0)), m_port(portOf(m_fd))
{
    ::listen(m_fd, 16);
}

SilentListener::~SilentListener()
{
    ::close(m_fd);
}

} // namespace zarn::corestub::test
