/*
 * Keeps one stop flag that other threads can poll, wait on or set. A watcher thread started by the
 * constructor sets it on a stop signal or once the exit time is reached. The flag never goes back
 * to false, and the destructor sets it too, so that the watcher leaves its loop and can be joined.
 */
#include "lifetime.h"

#include "stub_os.h"

namespace zarn::corestub {

Lifetime::Lifetime(std::optional<Clock::time_point> exitAt, bool ignoreSigterm)
    : m_exitAt(exitAt), m_ignoreSigterm(ignoreSigterm), m_watcher([this] { watch(); })
{}

Lifetime::~Lifetime()
{
    requestStop();
    m_watcher.join();
}

bool Lifetime::stopping() const
{
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

bool Lifetime::waitUntil(Clock::time_point until) const
{
    std::unique_lock lock(m_mutex);
    // The predicate's final value is returned, so a stop already requested gives false at once,
    // even for a time already past.
    return !m_changed.wait_until(lock, until, [this] { return m_stopping; });
}

void Lifetime::waitForStop() const
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopping; });
}

void Lifetime::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

void Lifetime::watch()
{
    using namespace std::chrono_literals;
    // Short slices so that a stop requested from inside (the destructor) is seen promptly too.
    while (!stopping()) {
        auto slice = std::chrono::nanoseconds(100ms);
        if (m_exitAt) {
            const auto left = *m_exitAt - Clock::now();
            if (left <= 0ns) {
                requestStop();
                break;
            }
            // With 30 ms left the slice is 30 ms, so the exit time is not overshot by a full
            // slice.
            slice = std::min(slice, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        const StopSignal received = waitForStopSignal(slice);
        if (received == StopSignal::interrupt || (received == StopSignal::terminate && !m_ignoreSigterm))
            requestStop();
    }
}

} // namespace zarn::corestub
