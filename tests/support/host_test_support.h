// Shared pieces of the host tests on both legs (Linux, and Windows under Wine): temporary program
// and data folders with the stand-in core installed under the core's name, a document it accepts,
// the switches that make it misbehave, and probes of processes by their executable. The pieces
// that differ per OS live in posix_test_support.cpp and tests/windows/support; a few marked
// "Linux" exist only there.
#pragma once

#include "host/core_supervisor.h"
#include "host/tunnel_service.h"
#include "ui_queue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::channel {
class EncodableValue;
struct MethodReply;
} // namespace zarn::channel

namespace zarn::host::test {

using namespace std::chrono_literals;

// The survival wait of supervisors in tests about what a core that dies at start reports, rather
// than when: long enough that no start-up delay of the machine (Wine on a busy CPU takes over 500 ms
// now and then just to start a process) lets a dying core pass as started. A death ends it at once.
constexpr std::chrono::milliseconds kEarlyDeathWait{10s};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string &prefix = "zarn-host-test");
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A program folder (where the core must lie) and a data folder, both empty at first.
class CoreFolders {
public:
    explicit CoreFolders(const std::filesystem::path &dataName = "data");
    const std::filesystem::path &program() const { return m_program; }
    const std::filesystem::path &data() const { return m_data; }
    CorePaths paths() const { return CorePaths{m_program, m_data}; }
    std::filesystem::path core() const;
    std::filesystem::path logFile() const { return m_data / "sing-box.log"; }
    // Copies the stand-in core to `folder` (default: the program folder) under the core's name.
    std::filesystem::path installStubCore(std::optional<std::filesystem::path> folder = std::nullopt) const;
    // Linux: copies the tunnel helper into the program folder, beside the core; the command that
    // starts it directly (in place of pkexec) is {the returned path}. Helpers started while
    // `runtime` lives keep their files in the data folder instead of /run/zarn-vpn.
    std::filesystem::path installTunnelHelper() const;
    // Linux: writes an executable shell script under the core's name into the program folder.
    void installScriptCore(const std::string &script) const;
    // A folder beside the two, for other cores and files.
    std::filesystem::path makeFolder(const std::filesystem::path &name) const;

private:
    TempFolder m_root;
    std::filesystem::path m_program;
    std::filesystem::path m_data;
};

// How the tunnel channels reach the application in a test: served in the test's process, or (Linux)
// by the tunnel helper, copied beside the core and started directly, behind the window's forwarder.
enum class TunnelTransport { InProcess, Helper };

// The transports of this system: Linux both, Windows in process only.
std::vector<TunnelTransport> tunnelTransports();
std::string transportName(TunnelTransport transport);

// The tunnel channels on `messenger` over `transport`. In process they use `supervisor`; the helper
// runs the core of `folders`' program folder with its own supervisor and keeps its files in the data
// folder (the caller sets ZARN_HELPER_RUNTIME_DIR, see CoreFolders::installTunnelHelper).
std::unique_ptr<TunnelService> serveTunnelOver(TunnelTransport transport, channel::BinaryMessenger &messenger,
                                               CoreSupervisor &supervisor, UiPost uiPost,
                                               const CoreFolders &folders);

// A tunnel document the stand-in core accepts (Linux: with its controller on a free loopback port).
std::string coreDocument();
// The smallest tunnel document the stand-in accepts and the privileged side lets through: the tunnel
// inbound, one outbound, the controller on 127.0.0.1:port with a secret.
std::string coreDocument(int controllerPort);
// Linux: a loopback port that was free a moment ago.
int freeLoopbackPort();

// Channel values and replies as one line of text, for transcripts that tests compare whole: a map as
// {key:value,...} (keys in the codec's order), an int32 with the suffix i32, null as "null"; a reply
// as "ok VALUE", "error CODE MESSAGE DETAILS" or "not-implemented".
std::string describe(const channel::EncodableValue &value);
std::string describe(const channel::MethodReply &reply);

std::string readFile(const std::filesystem::path &file);
// Makes `link` a symbolic link to `target` (a file or a folder); false when this system or account
// cannot make one.
bool makeLink(const std::filesystem::path &link, const std::filesystem::path &target);
void writeFile(const std::filesystem::path &file, const std::string &bytes);

// Sets (or with nullopt removes) an environment variable of this process, which the cores it
// starts inherit, and restores it on destruction. Names are ASCII, values UTF-8.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string> &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// How the stand-in cores started while this object lives behave, set through their environment.
class CoreBehaviour {
public:
    // Writes `phrase` to its output and exits with code 1 at once.
    static CoreBehaviour failingWith(const std::string &phrase);
    // Exits with code 0 by itself, `after` after it started, writing nothing.
    static CoreBehaviour exitingAfter(std::chrono::milliseconds after);
    // Does not end when asked to (Linux: ignores SIGTERM). Windows: termination cannot be refused,
    // so there is nothing to set.
    static CoreBehaviour ignoringStopRequests();

private:
    std::vector<std::unique_ptr<ScopedEnvironment>> m_settings;
};

// Ids of the running processes whose executable is exactly `program` (Windows: ignoring case).
std::vector<std::int64_t> processesRunning(const std::filesystem::path &program);

// The process has ended: gone, or (Linux) a zombie nobody reaped yet.
bool processEnded(std::int64_t id);

// The process has left no trace: Linux: it was reaped (no zombie); Windows: it ended.
bool processGone(std::int64_t id);

// A process looked up by id and watched until it ends, even once somebody else reaped it.
class WatchedProcess {
public:
    explicit WatchedProcess(std::int64_t id);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess &) = delete;
    WatchedProcess &operator=(const WatchedProcess &) = delete;

    bool ended() const;
    // Windows: its exit code once it ended. Linux: nothing (only the reaper learns it).
    std::optional<std::uint32_t> exitCode() const;

private:
    std::int64_t m_id;
    std::intptr_t m_native = -1; // Windows: the process handle (0: none); Linux: a pidfd (-1: none)
};

// A pipe whose writing end this process holds where any child could inherit it (Windows: an
// inheritable handle; Linux: a descriptor without close-on-exec), as another thread or a library
// might hold one while a core starts.
class InheritablePipe {
public:
    InheritablePipe();
    ~InheritablePipe();
    InheritablePipe(const InheritablePipe &) = delete;
    InheritablePipe &operator=(const InheritablePipe &) = delete;

    // Closes this process's writing end.
    void closeWriter();
    // After closeWriter: the reading end sees the end of the pipe within `limit`, which it does only
    // when no other process holds a copy of the writing end.
    bool endSeen(std::chrono::milliseconds limit);

private:
    std::intptr_t m_reader = -1;
    std::intptr_t m_writer = -1;
};

} // namespace zarn::host::test
