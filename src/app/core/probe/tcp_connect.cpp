#include "app/core/probe/tcp_connect.h"

#include <QNetworkProxy>
#include <qcoro/qcorosignal.h>

namespace zarn {

QCoro::Task<bool> connectWithin(QTcpSocket &socket, QString host, quint16 port,
                                std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, port);
    // Lookup and connect pass through several states; a refusal ends in the unconnected one.
    while (socket.state() != QAbstractSocket::ConnectedState &&
           socket.state() != QAbstractSocket::UnconnectedState) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            break;
        if (!co_await qCoro(&socket, &QAbstractSocket::stateChanged, left))
            break;
    }
    if (socket.state() == QAbstractSocket::ConnectedState)
        co_return true;
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.abort();
    co_return false;
}

} // namespace zarn
