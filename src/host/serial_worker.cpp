/*
 * Shares a queue between the posting threads and one worker thread, under a mutex, with a
 * condition variable to wake the worker. Tasks run with the lock released, so a task may itself
 * post.
 */
#include "host/serial_worker.h"

#include <future>
#include <utility>

namespace zarn::host {

SerialWorker::SerialWorker() : m_thread([this] { run(); }) {}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialWorker::postAndWait(Task task)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // References suffice because this frame stays until the wait returns.
    post([&task, &done] {
        task();
        done.set_value();
    });
    finished.wait();
}

std::size_t SerialWorker::dropQueued()
{
    std::deque<Task> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped.swap(m_tasks);
    }
    return dropped.size(); // destroyed here, outside the lock
}

void SerialWorker::run()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Tests the queue, not m_stopping: what was queued before the destructor, and what
            // those tasks post, still runs.
            if (m_tasks.empty())
                return; // stopping, and nothing left to run
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace zarn::host
