/*
 * Moves bytes over POSIX pipes to and from a child process, and starts and reaps that child.
 * startPipedChild hands back the pid with this side's two pipe ends; writeAll feeds a descriptor,
 * while a PipeReader watches one on its own thread and passes bytes and the end to its handlers. A
 * shared ReadGate holds that thread back while its count is above zero, and single bytes in wake
 * pipes cut its poll short. A PipeReader on a child's output must be destroyed before closeAndReap
 * closes that descriptor, since it polls the bare number.
 */
#include "platform/posix/pipe_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace zarn::platform {
namespace {

void closeAndForget(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

bool writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    // A write to a pipe whose reader is gone raises SIGPIPE, which would end this process: keep it
    // pending on this thread instead and take it back, so that the failed write is just a false.
    sigset_t pipeOnly;
    sigset_t previous;
    ::sigemptyset(&pipeOnly);
    ::sigaddset(&pipeOnly, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    bool ok = true;
    bool broken = false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            broken = errno == EPIPE;
            ok = false;
            break;
        }
        // A signal can cut a write short: if 65,536 of 100,000 bytes went in, the next round
        // offers the remaining 34,464.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    // With SIGPIPE already blocked by the caller, a pending one may be the caller's own, so it is
    // left alone.
    if (broken && ::sigismember(&previous, SIGPIPE) == 0) {
        // A zero time-out only collects what is pending: if the process ignores SIGPIPE there is
        // nothing to take, and the call fails at once instead of waiting.
        const timespec now{0, 0};
        while (::sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

ReadGate::ReadGate()
{
    // Non-blocking matters at both ends: drainWake reads until the pipe is empty, and release must
    // not stall on a full one, which is readable and wakes the poll anyway.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

ReadGate::~ReadGate()
{
    closeAndForget(m_wake[0]);
    closeAndForget(m_wake[1]);
}

void ReadGate::take()
{
    const std::lock_guard lock(m_mutex);
    ++m_taken;
}

void ReadGate::release()
{
    {
        const std::lock_guard lock(m_mutex);
        // Takes nest: after two, the first release goes from 2 to 1 and wakes nobody, the second
        // reaches 0 and does. A release without a take is ignored.
        if (m_taken == 0 || --m_taken > 0)
            return;
    }
    // Written after the count changed: a reader that drains this and looks again sees the gate open.
    const char open = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &open, 1);
}

bool ReadGate::isOpen() const
{
    const std::lock_guard lock(m_mutex);
    return m_taken == 0;
}

void ReadGate::drainWake() const
{
    char bytes[64];
    while (::read(m_wake[0], bytes, sizeof bytes) > 0) {
    }
}

PipeReader::PipeReader(int fd, BytesHandler onBytes, EndHandler onEnd, std::shared_ptr<ReadGate> gate)
    : m_onBytes(std::move(onBytes)), m_onEnd(std::move(onEnd)), m_gate(std::move(gate))
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    // Started last, because run reads m_wake without a lock.
    m_thread = std::thread([this, fd] { run(fd); });
}

// Waits for a handler that is still running, so it must not be called from one: the thread would
// be joining itself.
PipeReader::~PipeReader()
{
    if (m_wake[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
    }
    m_thread.join();
    closeAndForget(m_wake[0]);
    closeAndForget(m_wake[1]);
}

// Leaves fd open for its owner to close. m_onEnd comes at most once, with empty text for a plain
// end or the reason for a failure; a stop by the destructor calls no handler.
void PipeReader::run(int fd)
{
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        if (m_gate)
            m_gate->drainWake(); // before looking: a release after this wakes the poll below
        // Looked at once a round: a take() made inside m_onBytes already holds the next read.
        const bool held = m_gate && !m_gate->isOpen();
        // Held, the stream is watched for its end only: poll reports a hang-up whatever is asked.
        std::array<pollfd, 3> watched{pollfd{fd, static_cast<short>(held ? 0 : POLLIN), 0},
                                      pollfd{m_wake[0], POLLIN, 0},
                                      pollfd{m_gate ? m_gate->wakeFd() : -1, POLLIN, 0}};
        const int ready = ::poll(watched.data(), watched.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            m_onEnd(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (watched[1].revents != 0)
            return;
        if (held) {
            // The writer has gone while the work of its last bytes is still under way: what it left
            // in the pipe was meant for a peer that no longer exists.
            if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) {
                m_onEnd({});
                return;
            }
            continue;
        }
        if (watched[0].revents == 0)
            continue;
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            m_onEnd(std::string("read: ") + std::strerror(errno));
            return;
        }
        // Read gives zero only once the pipe is empty, so with the gate open a departed writer's
        // last bytes still arrive before the end.
        if (got == 0) {
            m_onEnd({});
            return;
        }
        m_onBytes(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
}

std::optional<PipedChild> startPipedChild(const std::vector<std::string> &argv, std::string *why)
{
    const auto fail = [why](const std::string &reason) {
        if (why != nullptr)
            *why = reason;
        return std::optional<PipedChild>();
    };
    // posix_spawn does not search PATH, so the program has to be named in full.
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/')
        return fail("not an absolute program path");

    // Without close-on-exec the child would inherit the write end of its own stdin and never see
    // it end.
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        const std::string reason = std::string("pipe: ") + std::strerror(errno);
        closeAndForget(toChild[0]);
        closeAndForget(toChild[1]);
        return fail(reason);
    }

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's copies; everything else of ours stays behind.
    ::posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> arguments = argv;
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value; errno is not used.
    const int error = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // Were fromChild[1] kept open here, reading the child's output would never reach its end.
    closeAndForget(toChild[0]);
    closeAndForget(fromChild[1]);
    if (error != 0) {
        closeAndForget(toChild[1]);
        closeAndForget(fromChild[0]);
        return fail("start " + argv.front() + ": " + std::strerror(error));
    }
    return PipedChild{pid, toChild[1], fromChild[0]};
}

// False means the child still runs: nothing here kills it, and pid stays set so that a later call
// can wait again.
bool closeAndReap(PipedChild &child, std::chrono::milliseconds limit)
{
    closeAndForget(child.input);
    closeAndForget(child.output);
    if (child.pid < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A pidfd turns readable when the process ends; where the kernel offers none, the loop looks
    // every 5 ms instead.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    for (;;) {
        const pid_t reaped = ::waitpid(child.pid, nullptr, WNOHANG);
        // A failure other than EINTR, such as ECHILD, also means there is nothing left to reap.
        if (reaped == child.pid || (reaped < 0 && errno != EINTR)) {
            if (pidfd >= 0)
                ::close(pidfd);
            child.pid = -1;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked after waitpid, so even a limit of zero gets one look.
        if (left.count() <= 0)
            break;
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            const timespec step{0, 5'000'000};
            ::nanosleep(&step, nullptr);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return false;
}

} // namespace zarn::platform
