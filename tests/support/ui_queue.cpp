/*
 * Hands tasks from whichever thread posts them to the thread that runs them, through one deque
 * guarded by one mutex. post() wakes a waiting runUntil(), which looks at its condition again
 * before each task. pollUntil() uses no queue and simply sleeps between looks.
 */
#include "ui_queue.h"

#include <thread>

namespace zarn::host::test {

void UiQueue::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_posted.notify_all();
}

std::function<void(UiQueue::Task)> UiQueue::poster()
{
    // The function holds a bare pointer to this queue, so the queue must outlive it.
    return [this](Task task) {
        post(std::move(task));
    };
}

bool UiQueue::runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            // Once the limit passes, the condition gets one last look: another thread may have
            // fulfilled it without posting.
            if (!m_posted.wait_until(lock, deadline, [this] { return !m_tasks.empty(); }))
                return done();
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs with the mutex released, so a task may itself call post() without deadlocking.
        task();
    }
    return true;
}

void UiQueue::drain()
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void UiQueue::runQueued()
{
    std::deque<Task> now;
    {
        std::lock_guard lock(m_mutex);
        now.swap(m_tasks);
    }
    for (Task &task : now)
        task();
}

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace zarn::host::test
