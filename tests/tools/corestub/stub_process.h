// A real child process of the stand-in core, and loopback port helpers, for its tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::corestub::test {

class StubProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Runs the stub with `args` in `directory`; stdout and stderr go to files there. The stub sees the
    // test's environment without any ZARN_STUB_* variable, plus `environment`.
    static std::unique_ptr<StubProcess> start(const std::vector<std::string> &args,
                                              const std::map<std::string, std::string> &environment,
                                              const std::filesystem::path &directory);
    ~StubProcess(); // kills and reaps a child still running

    StubProcess(const StubProcess &) = delete;
    StubProcess &operator=(const StubProcess &) = delete;

    // Exit status once it has exited (128 + signal when killed), or nothing at the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    bool hasExited();
    void sendSignal(int signal) const;
    Clock::time_point startedAt() const { return m_startedAt; }
    std::string standardOutput() const;
    std::string standardError() const;

private:
    StubProcess(pid_t pid, std::filesystem::path directory);

    pid_t m_pid;
    std::optional<int> m_status;
    std::filesystem::path m_directory;
    Clock::time_point m_startedAt;
};

// A loopback port that was free a moment ago (bound to port 0, then closed).
int freeLoopbackPort();
// Polls until something accepts connections on 127.0.0.1:port; false at the limit or when `process`
// exits first.
bool waitForPort(int port, StubProcess &process, std::chrono::milliseconds limit);

// A loopback socket that listens but never accepts: a connection to it gets no answer.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace zarn::corestub::test
