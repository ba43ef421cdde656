// One long-lived thread that runs tasks one after another, in the order they were posted.
//
// The host runs the core's blocking operations here so that the UI thread keeps drawing. The
// thread lives as long as this object: on Linux the core started from it dies when it ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zarn::host {

class SerialWorker {
public:
    using Task = std::function<void()>;

    SerialWorker();
    // Runs every task still queued, then ends the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker &) = delete;
    SerialWorker &operator=(const SerialWorker &) = delete;

    // Queues a task; callable from any thread, also from a task.
    void post(Task task);
    // Queues a task and blocks until it has run (with everything queued before it). Must not be
    // called from a task of this worker.
    void postAndWait(Task task);
    // Drops every task queued and not started yet; a task already running runs on. How many went.
    std::size_t dropQueued();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace zarn::host
