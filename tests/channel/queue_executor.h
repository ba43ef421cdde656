// A test executor: posted tasks wait in a queue until the test runs them.
#pragma once

#include "channel/binary_messenger.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zarn::channel::testing {

// Single-threaded: the test decides when posted work happens. Declare it before the messengers so it
// outlives them.
class QueueExecutor {
public:
    Executor executor()
    {
        return [this](std::function<void()> task) {
            m_tasks.push_back(std::move(task));
        };
    }

    std::size_t pending() const { return m_tasks.size(); }

    bool runOne()
    {
        if (m_tasks.empty())
            return false;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        task();
        return true;
    }

    // Runs tasks, including those posted meanwhile, until none is left; returns how many ran.
    std::size_t drain()
    {
        std::size_t ran = 0;
        while (runOne())
            ++ran;
        return ran;
    }

private:
    std::deque<std::function<void()>> m_tasks;
};

// Accepts tasks from any thread; the test thread runs them.
class ThreadSafeQueueExecutor {
public:
    Executor executor()
    {
        return [this](std::function<void()> task) {
            {
                const std::lock_guard lock(m_mutex);
                m_tasks.push_back(std::move(task));
            }
            m_posted.notify_all();
        };
    }

    // Runs tasks until stop() holds, waiting for posts until the deadline; whether stop() came true.
    template <typename Clock, typename Duration, typename Stop>
    bool runUntil(std::chrono::time_point<Clock, Duration> deadline, Stop stop)
    {
        while (!stop()) {
            std::unique_lock lock(m_mutex);
            if (!m_posted.wait_until(lock, deadline, [this] { return !m_tasks.empty(); }))
                return false;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_tasks;
};

} // namespace zarn::channel::testing
