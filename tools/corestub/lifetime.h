// When the stand-in stops: on SIGTERM/SIGINT (see stub_os.h), or by itself after a set time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zarn::corestub {

class Lifetime {
public:
    using Clock = std::chrono::steady_clock;

    // `exitAt`: when to stop by itself, if at all. `ignoreSigterm`: only SIGINT (or SIGKILL) stops it.
    explicit Lifetime(std::optional<Clock::time_point> exitAt, bool ignoreSigterm = false);
    ~Lifetime(); // stops and joins the watcher

    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    bool stopping() const;
    // Waits until `until`; false when the stop came first.
    bool waitUntil(Clock::time_point until) const;
    bool waitFor(Clock::duration duration) const { return waitUntil(Clock::now() + duration); }

    void waitForStop() const;
    void requestStop();

private:
    void watch();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::optional<Clock::time_point> m_exitAt;
    bool m_ignoreSigterm;
    std::thread m_watcher;
};

} // namespace zarn::corestub
