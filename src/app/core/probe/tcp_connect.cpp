#include "app/core/probe/tcp_connect.h"

#include <QNetworkProxy>
#include <QTimer>

#include <algorithm>

#include <coroutine>
#include <memory>
#include <utility>

namespace zarn {
namespace {

bool settled(const QTcpSocket &socket)
{
    return socket.state() == QAbstractSocket::ConnectedState ||
           socket.state() == QAbstractSocket::UnconnectedState;
}

// Suspends until the attempt settles (connected or unconnected) or the limit passes, and resumes
// exactly once. The socket emits stateChanged several times in a row (lookup, connecting,
// connected …); a queued resume per emission would outlive the awaiter that asked for the first.
// Here every connection ends at the first settling change, and the one resume is posted to an
// object of the awaiter's own, so it is dropped with the awaiter if the coroutine goes first.
// Resumes with true when the socket settled first, false when the limit passed first: the socket
// may still connect between the time-out and the resume, which must not turn it into a success.
class AttemptSettled {
public:
    AttemptSettled(QTcpSocket &socket, std::chrono::milliseconds limit)
        : m_watch(std::make_unique<Watch>(socket, limit))
    {}

    bool await_ready() const { return settled(m_watch->socket); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        Watch *watch = m_watch.get();
        watch->waiting = waiting;
        watch->timer.setSingleShot(true);
        QObject::connect(&watch->timer, &QTimer::timeout, &watch->anchor, [watch] {
            watch->timedOut = true;
            watch->finish();
        });
        QObject::connect(&watch->socket, &QAbstractSocket::stateChanged, &watch->anchor, [watch] {
            if (settled(watch->socket))
                watch->finish();
        });
        watch->timer.start(watch->limit);
    }
    bool await_resume() const { return !m_watch->timedOut; }

private:
    // On the heap: the awaiter is moved into the coroutine's frame, the connections point here.
    struct Watch {
        Watch(QTcpSocket &s, std::chrono::milliseconds l) : socket(s), limit(l) {}
        void finish()
        {
            const std::coroutine_handle<> resumed = std::exchange(waiting, {});
            if (!resumed)
                return;
            timer.stop();
            QObject::disconnect(&socket, nullptr, &anchor, nullptr);
            // Not from inside the socket's own signal: the coroutine may delete the socket.
            QMetaObject::invokeMethod(&anchor, [resumed] { resumed.resume(); }, Qt::QueuedConnection);
        }

        QTcpSocket &socket;
        std::chrono::milliseconds limit;
        std::coroutine_handle<> waiting;
        bool timedOut = false;
        QObject anchor; // receives the connections and the resume; going, it takes them along
        QTimer timer;
    };
    std::unique_ptr<Watch> m_watch;
};

} // namespace

QCoro::Task<bool> connectWithin(QTcpSocket &socket, QString host, quint16 port,
                                std::chrono::milliseconds limit)
{
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, port);
    // Lookup and connect pass through several states; a refusal ends in the unconnected one.
    const bool inTime = co_await AttemptSettled(socket, std::max(limit, std::chrono::milliseconds::zero()));
    if (inTime && socket.state() == QAbstractSocket::ConnectedState)
        co_return true;
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    co_return false;
}

} // namespace zarn
