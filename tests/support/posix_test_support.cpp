// The Linux side of the host test support, with the pieces only Linux has.
#include "host_test_support.h"

#include "host/tunnel_channels.h"
#include "host/tunnel_forwarder.h"
#include "platform/platform.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zarn::host::test {
namespace {

// Returns -1 when the process does not exist or the kernel offers no pidfd; callers then fall back
// to /proc.
int openPidfd(std::int64_t id)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
}

// Ended, from /proc alone: gone, or a zombie nobody reaped yet.
bool endedByProc(std::int64_t id)
{
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string text;
    // A stat file that cannot be opened or read counts as a process that is gone.
    if (!std::getline(stat, text))
        return true;
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // search is for the last one. In "42 (a) b) Z 1" that is the one after b, and the state letter
    // Z follows two characters later.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

} // namespace

std::filesystem::path CoreFolders::installStubCore(std::optional<std::filesystem::path> folder) const
{
    const auto target = folder.value_or(m_program) / platform::coreExecutableName();
    // Overwriting lets a test install the stub again, or over a script written by
    // installScriptCore.
    std::filesystem::copy_file(ZARN_CORESTUB_PATH, target, std::filesystem::copy_options::overwrite_existing);
    // Replaces the copied mode with read, write and execute for the owner alone, so the copy can
    // be started whatever mode the source had.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

std::filesystem::path CoreFolders::installTunnelHelper() const
{
    const auto target = m_program / "zarn-tunnel-helper";
    std::filesystem::copy_file(ZARN_TUNNEL_HELPER_PATH, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

std::vector<TunnelTransport> tunnelTransports()
{
    return {TunnelTransport::InProcess, TunnelTransport::Helper};
}

std::string transportName(TunnelTransport transport)
{
    return transport == TunnelTransport::InProcess ? "InProcess" : "Helper";
}

std::unique_ptr<TunnelService> serveTunnelOver(TunnelTransport transport, channel::BinaryMessenger &messenger,
                                               CoreSupervisor &supervisor, UiPost uiPost, const CoreFolders &folders)
{
    if (transport == TunnelTransport::InProcess)
        return RegisterTunnelChannels(messenger, supervisor, std::move(uiPost));
    // The helper is copied once, while the lambda is being built, and the lambda keeps only its
    // path. The folders must therefore outlive any start of the helper. The supervisor argument is
    // not used on this branch.
    return std::make_unique<TunnelForwarder>(messenger, std::move(uiPost),
                                             [helper = folders.installTunnelHelper()] {
                                                 return std::vector<std::string>{helper.string()};
                                             });
}

void CoreFolders::installScriptCore(const std::string &script) const
{
    // The temporary stream is closed by the end of this statement, so the script is complete
    // before it becomes executable.
    std::ofstream(core(), std::ios::binary) << script;
    std::filesystem::permissions(core(), std::filesystem::perms::owner_all);
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which makes bind choose a free one; getsockname then reads back which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    // The socket is already closed here, so the port is free to bind but not reserved: another
    // process could take it before the core does.
    return ntohs(address.sin_port);
}

std::string coreDocument()
{
    return coreDocument(freeLoopbackPort());
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string> &value)
    : m_name(std::move(name))
{
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may not survive setenv or unsetenv.
    if (const char *previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    // A variable that was unset before is removed again, not left empty. Objects for the same name
    // must end in reverse order of creation, or an outer value is restored too early.
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

CoreBehaviour CoreBehaviour::failingWith(const std::string &phrase)
{
    CoreBehaviour behaviour;
    // ScopedEnvironment can be neither copied nor moved, so it is held by pointer; that lets the
    // behaviour be returned while the variable stays set. It is restored when the returned object
    // goes, so a core must be started before then.
    behaviour.m_settings.push_back(std::make_unique<ScopedEnvironment>("ZARN_STUB_FAIL", phrase));
    return behaviour;
}

CoreBehaviour CoreBehaviour::exitingAfter(std::chrono::milliseconds after)
{
    CoreBehaviour behaviour;
    // The stub receives a plain count of milliseconds: 2s arrives as "2000".
    behaviour.m_settings.push_back(
        std::make_unique<ScopedEnvironment>("ZARN_STUB_EXIT_AFTER_MS", std::to_string(after.count())));
    return behaviour;
}

CoreBehaviour CoreBehaviour::ignoringStopRequests()
{
    CoreBehaviour behaviour;
    behaviour.m_settings.push_back(std::make_unique<ScopedEnvironment>("ZARN_STUB_IGNORE_SIGTERM", "1"));
    return behaviour;
}

bool makeLink(const std::filesystem::path &link, const std::filesystem::path &target)
{
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

std::vector<std::int64_t> processesRunning(const std::filesystem::path &program)
{
    std::vector<std::int64_t> found;
    // The exe links in /proc show resolved paths, so symbolic links in the given path are resolved
    // before comparing. The weak form also accepts a path that does not exist.
    const auto target = std::filesystem::weakly_canonical(program);
    std::error_code ec;
    // If /proc cannot be opened, the error code leaves an end iterator and the result is empty.
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        std::int64_t pid = 0;
        // Only names that are digits to the end are process ids: "self" fails to parse, and "12ab"
        // would stop before its end.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size())
            continue;
        std::error_code linkError;
        // The link of a process that has just ended, or that belongs to another user, may be
        // unreadable; read_symlink then gives an empty path, which does not match. The second test
        // drops processes that ended in between.
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == target && !endedByProc(pid))
            found.push_back(pid);
    }
    return found;
}

bool processEnded(std::int64_t id)
{
    return endedByProc(id);
}

bool processGone(std::int64_t id)
{
    std::error_code ec;
    // A zombie keeps its /proc entry until its parent reaps it, so this stays false for longer
    // than processEnded does.
    return !std::filesystem::exists("/proc/" + std::to_string(id), ec);
}

WatchedProcess::WatchedProcess(std::int64_t id) : m_id(id)
{
    // A pidfd keeps naming this process even after it was reaped and its id given to another.
    m_native = openPidfd(id);
}

WatchedProcess::~WatchedProcess()
{
    if (m_native >= 0)
        ::close(static_cast<int>(m_native));
}

bool WatchedProcess::ended() const
{
    // Without a pidfd only the id is left to go by, and that can be given to a new process after
    // reaping.
    if (m_native < 0)
        return endedByProc(m_id);
    // A pidfd becomes readable when its process ends, reaped or not; the zero time-out makes this
    // a check that does not block.
    pollfd entry{static_cast<int>(m_native), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

std::optional<std::uint32_t> WatchedProcess::exitCode() const
{
    return std::nullopt;
}

InheritablePipe::InheritablePipe()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, 0) != 0) // no O_CLOEXEC on purpose
        throw std::runtime_error("pipe2 failed");
    m_reader = ends[0];
    m_writer = ends[1];
}

InheritablePipe::~InheritablePipe()
{
    // Does nothing when the test has already closed the writer.
    closeWriter();
    ::close(static_cast<int>(m_reader));
}

void InheritablePipe::closeWriter()
{
    if (m_writer >= 0)
        ::close(static_cast<int>(m_writer));
    // Marks the end as closed, so that a second call or the destructor does not close a number
    // since reused for another descriptor.
    m_writer = -1;
}

bool InheritablePipe::endSeen(std::chrono::milliseconds limit)
{
    pollfd entry{static_cast<int>(m_reader), POLLIN, 0};
    // The end of the pipe also wakes poll, through a hang-up event. Zero means the limit passed
    // with a writing end still open somewhere, and a negative result is an error.
    if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    char byte = 0;
    // Zero bytes read means end of pipe; a byte that someone wrote gives 1 and so false.
    return ::read(static_cast<int>(m_reader), &byte, 1) == 0;
}

} // namespace zarn::host::test
