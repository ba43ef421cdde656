/*
 * Runs a task detached and lets the caller wait for it up to a limit. Both sides share the Finish
 * object, so a task that outlasts the wait still has something valid to report to.
 */
#include "app/core/state/finishes_within.h"

#include <QObject>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace zarn {

namespace {

class Finish : public QObject {
    Q_OBJECT

public:
    bool done = false;

    void complete()
    {
        done = true;
        emit finished();
    }

signals:
    void finished();
};

// Runs on by itself; only the shared flag ties it to whoever waits.
QCoro::Task<> runToEnd(QCoro::Task<> task, std::shared_ptr<Finish> finish)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
    finish->complete();
}

} // namespace

QCoro::Task<bool> finishesWithin(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    const auto finish = std::make_shared<Finish>();
    runToEnd(std::move(task), finish);
    // A task that ended without suspending has already emitted its signal, and waiting for it now
    // would use up the whole limit.
    if (!finish->done)
        co_await qCoro(finish.get(), &Finish::finished, limit);
    co_return finish->done;
}

} // namespace zarn

#include "finishes_within.moc"
