// The test's stand-in for the UI thread, shared by the Linux and the Windows host tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zarn::host::test {

using namespace std::chrono_literals;

// Stands in for the UI thread's event loop: tasks are posted from any thread and run on the
// test's thread when it drains the queue.
class UiQueue {
public:
    using Task = std::function<void()>;

    void post(Task task);
    std::function<void(Task)> poster();

    // Runs tasks as they come until `done` holds; false when `limit` passed first.
    bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 20s);
    // Runs the tasks queued now and those they post, without waiting for more.
    void drain();
    // Runs only the tasks queued at this moment; whatever they or other threads post meanwhile waits.
    void runQueued();

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<Task> m_tasks;
};

// Polls `done` until it holds or `limit` passes.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

} // namespace zarn::host::test
