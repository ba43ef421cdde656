// Runs the proxy core (sing-box) as a child of the host: hands it its document, starts it, sees
// whether it survives its start, and turns an early death into an error code from its log.
//
// Not thread-safe: one thread at a time. In the host that is the serial worker (tunnel_channels.h);
// on Linux the core is tied to the thread that started it, so that thread must live on.
#pragma once

#include "platform/process.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::host {

struct CoreResult {
    bool success = false;
    std::string code;    // empty on success
    std::string message; // English; empty on success
};

struct CorePaths {                             // empty members = the real defaults
    std::filesystem::path executableDirectory; // where the core executable must lie
    std::filesystem::path dataDirectory;       // where sing-box.log goes
};

class CoreSupervisor {
public:
    // How long a new core must live to count as started.
    static constexpr std::chrono::milliseconds kSurvivalWait{500};
    // How long a core asked to stop may take to take its routes and filters down before it is killed.
    static constexpr std::chrono::milliseconds kCleanUpWait{10000};

    CoreSupervisor(); // real ExecutableDirectory()/DataDirectory()
    // Tests: other folders, and how long a new core must live to count as started. Tests that are
    // about what an early death reports, not about when it happens, allow more than the 500 ms where
    // starting a process can take that long by itself (Wine on a busy machine).
    explicit CoreSupervisor(CorePaths overrides, std::chrono::milliseconds survivalWait = kSurvivalWait);
    ~CoreSupervisor(); // StopCore(), FinishStopping()
    CoreSupervisor(const CoreSupervisor &) = delete;
    CoreSupervisor &operator=(const CoreSupervisor &) = delete;

    // Starts a core with `config` (the document, handed unchanged to the core's standard input; it
    // is never written to a file). Stops any previous core first, and waits until it is gone.
    CoreResult StartCore(const std::string &config);
    // Stops the held core, if any, within 400 ms: asked to end (Linux: SIGTERM) and given that long; a
    // core still running is left to FinishStopping, still cleaning up. Safe at any time, any number of
    // times.
    void StopCore();
    // Waits until every core StopCore let go of has ended and (Linux) been reaped: each gets what is
    // left of `grace` to finish on its own, then it is killed. Safe at any time; StartCore calls it
    // with the full wait (the old core may still hold the tunnel interface), the destructor with none.
    void FinishStopping(std::chrono::milliseconds grace = kCleanUpWait);
    // A core is held and still running.
    bool CoreAlive();
    // The last 2048 bytes of sing-box.log as they are; empty when it cannot be read.
    std::string ReadLogTail() const;

    std::filesystem::path CoreExecutable() const; // empty when the host's own folder is unknown
    std::filesystem::path LogFile() const;        // sing-box.log: the output of the last run

    // The folder of the host executable; empty when the OS cannot say (never the current folder).
    static std::filesystem::path ExecutableDirectory();
    // The per-user state folder + "ZarnVPN", created on every call; ExecutableDirectory() when
    // the OS cannot name the per-user folder.
    static std::filesystem::path DataDirectory();

private:
    std::filesystem::path executableDirectory() const;
    std::filesystem::path dataDirectory() const;

    CorePaths m_paths;
    std::chrono::milliseconds m_survivalWait = kSurvivalWait;
    platform::ChildHandle m_core; // kept after a start even when the core later ends by itself
    std::vector<platform::ChildHandle> m_stopping; // asked to end by StopCore, not gone yet
};

// The error code for a core that died at start, from the tail of its log: "need_admin",
// "tun_busy" or "tunnel". Case-sensitive; the first matching phrase decides.
std::string ClassifyLogTail(std::string_view tail);

// The English message for one of the six failure codes of StartCore; empty for any other code.
std::string_view MessageForCode(std::string_view code);

} // namespace zarn::host
