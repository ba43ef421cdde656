// Shared pieces of the host tests and the core start benchmark: temporary program and data
// folders with the stand-in core installed as the real core's name, a document it accepts, a UI
// queue the test drains, and probes of processes by their executable.
#pragma once

#include "ui_queue.h"
#include "host/core_supervisor.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::host::test {

using namespace std::chrono_literals;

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
    CoreFolders();
    const std::filesystem::path &program() const { return m_program; }
    const std::filesystem::path &data() const { return m_data; }
    CorePaths paths() const { return CorePaths{m_program, m_data}; }
    std::filesystem::path core() const;
    std::filesystem::path configFile() const { return m_data / "tun.json"; }
    std::filesystem::path logFile() const { return m_data / "sing-box.log"; }
    // Copies the stand-in core to `folder` (default: the program folder) under the core's name.
    std::filesystem::path installStubCore(std::optional<std::filesystem::path> folder = std::nullopt) const;
    // Writes an executable shell script under the core's name into the program folder.
    void installScriptCore(const std::string &script) const;
    // A folder beside the two, for other cores and files.
    std::filesystem::path makeFolder(const std::string &name) const;

private:
    TempFolder m_root;
    std::filesystem::path m_program;
    std::filesystem::path m_data;
};

// The smallest tunnel document the stand-in accepts, its controller on 127.0.0.1:port.
std::string coreDocument(int controllerPort);
// A loopback port that was free a moment ago.
int freeLoopbackPort();

std::string readFile(const std::filesystem::path &file);

// Sets (or with nullopt removes) an environment variable and restores it on destruction.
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


// Processes whose executable is exactly `program` (Linux: /proc/*/exe).
std::vector<pid_t> processesRunning(const std::filesystem::path &program);
// The process has ended: gone, or a zombie nobody reaped yet.
bool processEnded(pid_t pid);

} // namespace zarn::host::test
