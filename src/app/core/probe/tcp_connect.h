// A TCP connect that ends at the first of: connected, failed, or the time limit.
#pragma once

#include <QString>
#include <QTcpSocket>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace zarn {

// Starts connecting `socket` (without any proxy) and completes once it is connected (true), has
// failed or `limit` has passed (false). On failure `socket.error()` says why; on a time-out the
// socket is aborted.
QCoro::Task<bool> connectWithin(QTcpSocket &socket, QString host, quint16 port,
                                std::chrono::milliseconds limit);

} // namespace zarn
