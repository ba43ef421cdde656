#include "platform/local_endpoint.h"

#include "text.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace zarn::platform {

struct LocalStream {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr; // manual reset: set by interrupt()
    HANDLE io = nullptr;   // the event of the operation under way
    std::atomic<bool> interrupted{false};
};

struct LocalListener {
    std::wstring name;
    std::wstring descriptor;               // SDDL of every pipe instance
    HANDLE pending = INVALID_HANDLE_VALUE; // the instance the next peer connects to
    HANDLE connected = nullptr;
    HANDLE stop = nullptr;
    HANDLE lock = nullptr; // a named mutex: exists while an instance holds it open
};

namespace {

// A peer that takes nothing for this long is treated as gone.
constexpr DWORD kWriteLimitMs = 3000;
constexpr DWORD kPipeBuffer = 64 * 1024;

std::string failure(const char *what, DWORD error = ::GetLastError())
{
    return std::string(what) + " (error " + std::to_string(error) + ")";
}

// The SID of the user this process runs as, as text; elevated or not, it is the same user.
std::wstring currentUserSid(std::string *why)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (why)
            *why = failure("cannot read this process's token");
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    std::wstring text;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    if (text.empty() && why)
        *why = failure("cannot read this process's user");
    return text;
}

// Owned by the user and open to the user alone (no one else, not even administrators, may open or
// serve it), at the medium integrity level, so that a start without elevation reaches an elevated
// instance.
std::wstring pipeDescriptor(const std::wstring &sid)
{
    return L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")S:(ML;;NW;;;ME)";
}

// The lock's name: beside the pipe's, in the session's own namespace.
std::wstring lockName(const std::wstring &pipeName)
{
    return L"Local\\" + pipeName.substr(pipeName.find_last_of(L'\\') + 1) + L".lock";
}

HANDLE createInstance(LocalListener &listener, bool first, std::string *why)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(listener.descriptor.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        if (why)
            *why = failure("cannot build the pipe's access list");
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    // The first instance is created only when no pipe of that name exists: that is the claim.
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE pipe =
        ::CreateNamedPipeW(listener.name.c_str(), openMode,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                           PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
    const DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE && why)
        *why = failure("cannot create the pipe", error);
    ::SetLastError(error);
    return pipe;
}

// Waits for the overlapped operation of `stream` to finish, for `stop`, or for `limit`. True when
// the operation finished; otherwise it is cancelled and `stopped` says why.
bool finishIo(HANDLE handle, OVERLAPPED &overlapped, HANDLE stop, DWORD limit, DWORD &transferred,
              bool &stopped, DWORD &error)
{
    const HANDLE events[2] = {overlapped.hEvent, stop};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, limit);
    if (woke == WAIT_OBJECT_0) {
        if (::GetOverlappedResult(handle, &overlapped, &transferred, FALSE))
            return true;
        error = ::GetLastError();
        stopped = false;
        return false;
    }
    ::CancelIoEx(handle, &overlapped);
    ::GetOverlappedResult(handle, &overlapped, &transferred, TRUE); // the buffer is ours again
    stopped = woke == WAIT_OBJECT_0 + 1;
    error = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
    return false;
}

LocalStreamHandle streamOn(HANDLE pipe)
{
    LocalStreamHandle stream(new LocalStream);
    stream->pipe = pipe;
    stream->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stream->io = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return stream;
}

// True when the pipe at `pipe` is owned by the user `sid`: a pipe of that name made by anybody else
// (made before the user's instance ever ran) is not talked to.
bool ownedBy(HANDLE pipe, const std::wstring &sid)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                          nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    LPWSTR text = nullptr;
    bool same = false;
    if (::ConvertSidToStringSidW(owner, &text)) {
        same = sid == text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return same;
}

} // namespace

std::optional<LocalEndpoint> userEndpoint(std::string_view name, std::string *why)
{
    const std::wstring sid = currentUserSid(why);
    if (sid.empty())
        return std::nullopt;
    return LocalEndpoint{"\\\\.\\pipe\\" + std::string(name) + "." + win32::toUtf8(sid), {}};
}

void LocalStreamDeleter::operator()(LocalStream *stream) const
{
    if (stream->pipe != INVALID_HANDLE_VALUE)
        ::CloseHandle(stream->pipe);
    if (stream->stop)
        ::CloseHandle(stream->stop);
    if (stream->io)
        ::CloseHandle(stream->io);
    delete stream;
}

bool writeAll(LocalStream &stream, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = stream.io;
        ::ResetEvent(stream.io);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPipeBuffer));
        DWORD written = 0;
        if (!::WriteFile(stream.pipe, bytes.data(), chunk, &written, &overlapped)) {
            DWORD error = ::GetLastError();
            bool stopped = false;
            if (error != ERROR_IO_PENDING ||
                !finishIo(stream.pipe, overlapped, stream.stop, kWriteLimitMs, written, stopped, error))
                return false;
        } else if (!::GetOverlappedResult(stream.pipe, &overlapped, &written, FALSE)) {
            return false;
        }
        if (written == 0)
            return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

ReadOutcome readSome(LocalStream &stream, std::span<std::uint8_t> buffer,
                     std::optional<std::chrono::milliseconds> limit)
{
    if (stream.interrupted)
        return {ReadStatus::end, 0, {}};
    OVERLAPPED overlapped{};
    overlapped.hEvent = stream.io;
    ::ResetEvent(stream.io);
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kPipeBuffer));
    DWORD got = 0;
    if (!::ReadFile(stream.pipe, buffer.data(), size, &got, &overlapped)) {
        DWORD error = ::GetLastError();
        bool stopped = false;
        if (error == ERROR_IO_PENDING) {
            const DWORD wait =
                limit ? static_cast<DWORD>(std::clamp<long long>(limit->count(), 0, INFINITE - 1)) : INFINITE;
            if (finishIo(stream.pipe, overlapped, stream.stop, wait, got, stopped, error))
                return got == 0 ? ReadOutcome{ReadStatus::end, 0, {}}
                                : ReadOutcome{ReadStatus::bytes, got, {}};
            if (stopped)
                return {ReadStatus::end, 0, {}};
            if (error == ERROR_TIMEOUT)
                return {ReadStatus::timedOut, 0, {}};
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
            return {ReadStatus::end, 0, {}};
        return {ReadStatus::failed, 0, failure("cannot read the pipe", error)};
    }
    if (!::GetOverlappedResult(stream.pipe, &overlapped, &got, FALSE) || got == 0)
        return {ReadStatus::end, 0, {}};
    return {ReadStatus::bytes, got, {}};
}

void interrupt(LocalStream &stream)
{
    stream.interrupted = true;
    ::SetEvent(stream.stop);
}

void allowPeerToComeForward(LocalStream &stream)
{
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(stream.pipe, &server))
        ::AllowSetForegroundWindow(server);
}

LocalStreamHandle connectTo(const LocalEndpoint &endpoint, std::chrono::milliseconds limit,
                            ConnectStatus *status, std::string *why)
{
    *status = ConnectStatus::failed;
    const std::wstring name = win32::toUtf16(endpoint.address);
    const std::wstring sid = currentUserSid(why);
    if (sid.empty())
        return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Identification only: whoever serves the pipe cannot act as this user.
        HANDLE pipe =
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (!ownedBy(pipe, sid)) {
                ::CloseHandle(pipe);
                if (why)
                    *why = endpoint.address + " is served by another user";
                return nullptr;
            }
            *status = ConnectStatus::connected;
            return streamOn(pipe);
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            *status = ConnectStatus::notRunning;
            return nullptr;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Every instance is busy for a moment: the server makes the next one as soon as a peer is in.
        if (error != ERROR_PIPE_BUSY || left.count() <= 0 ||
            !::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count()))) {
            if (why)
                *why = failure("cannot open the pipe", error);
            return nullptr;
        }
    }
}

void LocalListenerDeleter::operator()(LocalListener *listener) const
{
    if (listener->pending != INVALID_HANDLE_VALUE)
        ::CloseHandle(listener->pending);
    if (listener->connected)
        ::CloseHandle(listener->connected);
    if (listener->stop)
        ::CloseHandle(listener->stop);
    if (listener->lock)
        ::CloseHandle(listener->lock);
    delete listener;
}

LocalListenerHandle claimEndpoint(const LocalEndpoint &endpoint, bool *taken, std::string *why)
{
    *taken = false;
    const std::wstring sid = currentUserSid(why);
    if (sid.empty())
        return nullptr;
    LocalListenerHandle listener(new LocalListener);
    listener->name = win32::toUtf16(endpoint.address);
    listener->descriptor = pipeDescriptor(sid);
    listener->connected = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The mutex and the pipe live as long as a process holds them open: a crashed instance leaves
    // nothing behind. The mutex is the lock; the pipe's first-instance flag also keeps out a pipe of
    // that name that someone else made first.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(listener->descriptor.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        if (why)
            *why = failure("cannot build the lock's access list");
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    listener->lock = ::CreateMutexW(&attributes, FALSE, lockName(listener->name).c_str());
    const DWORD lockError = ::GetLastError();
    ::LocalFree(descriptor);
    if (listener->lock == nullptr || lockError == ERROR_ALREADY_EXISTS) {
        *taken = listener->lock != nullptr || lockError == ERROR_ACCESS_DENIED;
        if (!*taken && why)
            *why = failure("cannot make the lock", lockError);
        return nullptr;
    }
    listener->pending = createInstance(*listener, true, why);
    if (listener->pending == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        *taken = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
        return nullptr;
    }
    return listener;
}

LocalStreamHandle acceptNext(LocalListener &listener, std::string *why)
{
    while (::WaitForSingleObject(listener.stop, 0) != WAIT_OBJECT_0) {
        if (listener.pending == INVALID_HANDLE_VALUE) {
            listener.pending = createInstance(listener, false, why);
            if (listener.pending == INVALID_HANDLE_VALUE)
                return nullptr;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = listener.connected;
        ::ResetEvent(listener.connected);
        bool in = ::ConnectNamedPipe(listener.pending, &overlapped) != FALSE;
        DWORD error = in ? ERROR_SUCCESS : ::GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            in = true;
        } else if (error == ERROR_IO_PENDING) {
            DWORD unused = 0;
            bool stopped = false;
            in = finishIo(listener.pending, overlapped, listener.stop, INFINITE, unused, stopped, error);
            if (stopped)
                return nullptr;
        }
        if (!in) {
            // A peer that left before it was let in: the instance is made ready for the next.
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) {
                ::DisconnectNamedPipe(listener.pending);
                continue;
            }
            if (why)
                *why = failure("cannot wait for a peer", error);
            return nullptr;
        }
        // The next instance exists before this one is handed out, so that the name never vanishes
        // (a peer would take that for no instance running); failing that, the next call tries again.
        HANDLE next = createInstance(listener, false, nullptr);
        LocalStreamHandle stream = streamOn(listener.pending);
        listener.pending = next;
        return stream;
    }
    return nullptr;
}

void stopAccepting(LocalListener &listener)
{
    ::SetEvent(listener.stop);
}

} // namespace zarn::platform
