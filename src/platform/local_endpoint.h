// The running client's endpoint, one per user: the claim that makes an instance the only one, and
// the local stream through which a second start and the command line reach it. Linux: a lock file
// and a Unix socket (mode 0600) in the user's runtime folder, each peer's uid checked. Windows: a
// named mutex and a named pipe that only the current user may open or serve, reachable from an
// elevated instance. Blocking calls, any thread; failures are values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarn::platform {

struct LocalEndpoint {
    std::string address; // the socket's path (Linux) or the pipe's name (Windows), UTF-8
    std::filesystem::path
        lockFile; // Linux: held while an instance serves (Windows: a mutex, named after the pipe)
};

// This user's endpoint named after `name`. Linux: in $XDG_RUNTIME_DIR, else in a folder of the
// user's own (mode 0700, made when missing). Windows: a pipe name that carries the user's SID.
// Nothing, with the reason in `why`, when no private place can be found.
std::optional<LocalEndpoint> userEndpoint(std::string_view name, std::string *why);

// One connected peer.
struct LocalStream;
struct LocalStreamDeleter {
    void operator()(LocalStream *stream) const;
};
using LocalStreamHandle = std::unique_ptr<LocalStream, LocalStreamDeleter>;

// Writes all of `bytes`. False when the peer is gone, or has not taken them within a few seconds
// (a peer that stops reading cannot hold the writer up for long).
bool writeAll(LocalStream &stream, std::span<const std::uint8_t> bytes);

enum class ReadStatus { bytes, end, timedOut, failed };
struct ReadOutcome {
    ReadStatus status = ReadStatus::failed;
    std::size_t count = 0; // with `bytes`
    std::string why;       // with `failed`
};

// Waits for what the peer sends next, at most `limit` (nothing: as long as it takes), and puts up to
// buffer.size() bytes of it in `buffer`. `end` once the peer has closed, or after interrupt().
ReadOutcome readSome(LocalStream &stream, std::span<std::uint8_t> buffer,
                     std::optional<std::chrono::milliseconds> limit);

// From any thread: a read waiting on the stream ends now with `end`, and later reads at once.
void interrupt(LocalStream &stream);

// Windows: lets the process at the other end of `stream` bring its window to the front, which the
// system refuses a process in the background unless the one in the foreground (this one, just started
// by the user) allows it. Elsewhere nothing.
void allowPeerToComeForward(LocalStream &stream);

enum class ConnectStatus { connected, notRunning, failed };

// Connects to the instance that serves `endpoint`, giving up after `limit`. notRunning when none
// does (also after a crash left a stale socket behind); failed when something serves it that is not
// this user's, with the reason in `why`.
LocalStreamHandle connectTo(const LocalEndpoint &endpoint, std::chrono::milliseconds limit,
                            ConnectStatus *status, std::string *why);

// The claim of a serving instance: released when the handle goes, or by the system when the process
// dies however it dies, so that a crash never blocks the next start.
struct LocalListener;
struct LocalListenerDeleter {
    void operator()(LocalListener *listener) const;
};
using LocalListenerHandle = std::unique_ptr<LocalListener, LocalListenerDeleter>;

// Makes this process the one that serves `endpoint`. Null with `taken` set when another instance
// already serves it; null with the reason in `why` when the endpoint cannot be made.
LocalListenerHandle claimEndpoint(const LocalEndpoint &endpoint, bool *taken, std::string *why);

// Waits for the next peer of this user (others are turned away here). Null once stopAccepting()
// was called, or with the reason in `why` when listening failed.
LocalStreamHandle acceptNext(LocalListener &listener, std::string *why);

// From any thread: acceptNext returns null now, and at once from then on.
void stopAccepting(LocalListener &listener);

} // namespace zarn::platform
