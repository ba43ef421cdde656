// Shared pieces of the Windows host tests: temporary program and data folders under the user's
// temporary folder with the test core installed as sing-box.exe, environment settings for the
// core, a UI queue the test drains, and probes of processes by their image path.
#pragma once

#include "ui_queue.h"
#include "host/core_supervisor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zarn::host::test {

using namespace std::chrono_literals;

// The test core and the tied host, built beside the test program.
std::filesystem::path testCoreBinary();
std::filesystem::path tiedHostBinary();

// A fresh folder under the user's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::wstring &prefix = L"zarn-win-test");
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
    explicit CoreFolders(const std::wstring &dataName = L"data");
    const std::filesystem::path &program() const { return m_program; }
    const std::filesystem::path &data() const { return m_data; }
    CorePaths paths() const { return CorePaths{m_program, m_data}; }
    std::filesystem::path core() const { return m_program / L"sing-box.exe"; }
    std::filesystem::path configFile() const { return m_data / L"tun.json"; }
    std::filesystem::path logFile() const { return m_data / L"sing-box.log"; }
    // Copies the test core to `folder` (default: the program folder) as sing-box.exe.
    std::filesystem::path installCore(std::optional<std::filesystem::path> folder = std::nullopt) const;
    // A folder beside the two, for other cores and files.
    std::filesystem::path makeFolder(const std::wstring &name) const;

private:
    TempFolder m_root;
    std::filesystem::path m_program;
    std::filesystem::path m_data;
};

std::string readFile(const std::filesystem::path &file);
void writeFile(const std::filesystem::path &file, const std::string &bytes);

// Sets (or with nullopt removes) an environment variable of this process, which the cores it
// starts inherit, and restores it on destruction.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, const std::optional<std::string> &value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    std::wstring m_name;
    std::optional<std::wstring> m_previous;
};


// Ids of the running processes whose image is `program` (full path, ignoring case).
std::vector<std::uint32_t> processesRunning(const std::filesystem::path &program);

// A handle on a process by id, so that its end and exit code stay readable after it ended.
class WatchedProcess {
public:
    explicit WatchedProcess(std::uint32_t id);
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess &) = delete;
    WatchedProcess &operator=(const WatchedProcess &) = delete;

    bool ended() const;
    // Nothing while it runs (or when it could not be opened).
    std::optional<std::uint32_t> exitCode() const;

private:
    void *m_process = nullptr;
};

// A program started plainly (no job, not tied to this process), its output in `output`.
class LooseProcess {
public:
    LooseProcess(const std::filesystem::path &program, const std::vector<std::filesystem::path> &args,
                 const std::filesystem::path &output);
    ~LooseProcess(); // kills it if it still runs
    LooseProcess(const LooseProcess &) = delete;
    LooseProcess &operator=(const LooseProcess &) = delete;

    bool started() const { return m_process != nullptr; }
    void kill();
    bool waitForEnd(std::chrono::milliseconds limit);

private:
    void *m_process = nullptr;
};

} // namespace zarn::host::test
