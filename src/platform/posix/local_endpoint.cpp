#include "platform/local_endpoint.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zarn::platform {

struct LocalStream {
    int fd = -1;
    std::atomic<bool> interrupted{false};
};

struct LocalListener {
    int lock = -1;
    int socket = -1;
    int wake[2] = {-1, -1};
    std::string path;
};

namespace {

// A peer that takes nothing for this long is treated as gone.
constexpr int kWriteLimitSeconds = 3;

std::string errorText(const std::string &what, int error)
{
    return what + ": " + std::strerror(error);
}

// A folder only this user can enter: ours, a real directory, no rights for group or others.
bool isPrivateFolder(const std::filesystem::path &folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & 077) == 0;
}

bool fillAddress(const std::string &path, sockaddr_un &address, std::string *why)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        if (why)
            *why = "the socket's path is too long for a local socket: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::optional<uid_t> peerUid(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

LocalStreamHandle streamOn(int fd)
{
    const timeval limit{kWriteLimitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    LocalStreamHandle stream(new LocalStream);
    stream->fd = fd;
    return stream;
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::optional<LocalEndpoint> userEndpoint(std::string_view name, std::string *why)
{
    std::filesystem::path folder;
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime)) {
        folder = runtime;
    } else if (const std::optional<std::filesystem::path> state = userStateDirectory()) {
        folder = *state / "ZarnVPN";
        createPrivateDirectory(folder);
        if (!isPrivateFolder(folder)) {
            if (why)
                *why = "no folder of this user's alone for the local socket: " + folder.string();
            return std::nullopt;
        }
    } else {
        if (why)
            *why = "neither XDG_RUNTIME_DIR nor a home folder is known";
        return std::nullopt;
    }
    LocalEndpoint endpoint{(folder / (std::string(name) + ".sock")).string(),
                           folder / (std::string(name) + ".lock")};
    sockaddr_un address{};
    if (!fillAddress(endpoint.address, address, why))
        return std::nullopt;
    return endpoint;
}

void LocalStreamDeleter::operator()(LocalStream *stream) const
{
    closeFd(stream->fd);
    delete stream;
}

bool writeAll(LocalStream &stream, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that is gone is a false here, not a SIGPIPE that ends the program.
        const ssize_t sent = ::send(stream.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return true;
}

ReadOutcome readSome(LocalStream &stream, std::span<std::uint8_t> buffer,
                     std::optional<std::chrono::milliseconds> limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (true) {
        if (stream.interrupted)
            return {ReadStatus::end, 0, {}};
        int wait = -1;
        if (limit) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return {ReadStatus::timedOut, 0, {}};
            wait = static_cast<int>(left.count());
        }
        pollfd ready{stream.fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            return {ReadStatus::failed, 0, errorText("poll", errno)};
        if (polled == 0)
            continue; // the deadline check above answers
        const ssize_t got = ::recv(stream.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (stream.interrupted || got == 0)
            return {ReadStatus::end, 0, {}};
        if (got < 0)
            return errno == ECONNRESET ? ReadOutcome{ReadStatus::end, 0, {}}
                                       : ReadOutcome{ReadStatus::failed, 0, errorText("recv", errno)};
        return {ReadStatus::bytes, static_cast<std::size_t>(got), {}};
    }
}

void interrupt(LocalStream &stream)
{
    stream.interrupted = true;
    // Wakes a poll waiting on the socket; the descriptor itself stays open until the handle goes.
    ::shutdown(stream.fd, SHUT_RDWR);
}

void allowPeerToComeForward(LocalStream &)
{
    // The window system decides; the client asks for the focus itself when it shows its window.
}

LocalStreamHandle connectTo(const LocalEndpoint &endpoint, std::chrono::milliseconds limit,
                            ConnectStatus *status, std::string *why)
{
    *status = ConnectStatus::failed;
    sockaddr_un address{};
    if (!fillAddress(endpoint.address, address, why))
        return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (why)
            *why = errorText("socket", errno);
        return nullptr;
    }
    int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    if (result != 0 && errno == EAGAIN) {
        // The listener's queue is full: wait for room, as long as the caller allows.
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) == 1)
            result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
        else
            errno = ETIMEDOUT;
    }
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        // No socket, or one that nobody listens on any more: the remains of an instance that is gone.
        if (error == ENOENT || error == ECONNREFUSED) {
            *status = ConnectStatus::notRunning;
            return nullptr;
        }
        if (why)
            *why = errorText("connect to " + endpoint.address, error);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const std::optional<uid_t> server = peerUid(fd);
    if (!server || *server != ::geteuid()) {
        ::close(fd);
        if (why)
            *why = endpoint.address + " is served by another user";
        return nullptr;
    }
    *status = ConnectStatus::connected;
    return streamOn(fd);
}

void LocalListenerDeleter::operator()(LocalListener *listener) const
{
    // The socket's name goes while the lock still says it is ours.
    if (listener->socket >= 0)
        ::unlink(listener->path.c_str());
    closeFd(listener->socket);
    closeFd(listener->wake[0]);
    closeFd(listener->wake[1]);
    closeFd(listener->lock);
    delete listener;
}

LocalListenerHandle claimEndpoint(const LocalEndpoint &endpoint, bool *taken, std::string *why)
{
    *taken = false;
    LocalListenerHandle listener(new LocalListener);
    listener->path = endpoint.address;
    listener->lock = ::open(endpoint.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (listener->lock < 0) {
        if (why)
            *why = errorText("open " + endpoint.lockFile.string(), errno);
        return nullptr;
    }
    // The kernel drops the lock with the process, however it ends: a crash leaves nothing that counts.
    if (::flock(listener->lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            *taken = true;
        else if (why)
            *why = errorText("lock " + endpoint.lockFile.string(), errno);
        return nullptr;
    }
    sockaddr_un address{};
    if (!fillAddress(endpoint.address, address, why))
        return nullptr;
    // Whatever lies at the name now is left from an instance that died: the lock says none runs.
    ::unlink(endpoint.address.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why)
            *why = errorText("socket", errno);
        return nullptr;
    }
    // Made 0600 from the start (umask), so that no other user ever sees it open for a moment.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0 || ::chmod(endpoint.address.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
        ::pipe2(listener->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (why)
            *why = errorText("listen on " + endpoint.address, bound != 0 ? bindError : errno);
        ::close(fd);
        if (bound == 0)
            ::unlink(endpoint.address.c_str());
        return nullptr;
    }
    listener->socket = fd;
    return listener;
}

LocalStreamHandle acceptNext(LocalListener &listener, std::string *why)
{
    while (true) {
        pollfd ready[2] = {{listener.socket, POLLIN, 0}, {listener.wake[0], POLLIN, 0}};
        const int polled = ::poll(ready, 2, -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0) {
            if (why)
                *why = errorText("poll", errno);
            return nullptr;
        }
        if (ready[1].revents != 0)
            return nullptr; // stopAccepting
        const int fd = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            if (why)
                *why = errorText("accept", errno);
            return nullptr;
        }
        // The mode of the socket keeps others out; the peer's own credentials make sure of it.
        const std::optional<uid_t> peer = peerUid(fd);
        if (!peer || *peer != ::geteuid()) {
            ::close(fd);
            continue;
        }
        return streamOn(fd);
    }
}

void stopAccepting(LocalListener &listener)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(listener.wake[1], &byte, 1);
}

} // namespace zarn::platform
