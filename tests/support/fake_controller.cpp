/*
 * Serves scripted HTTP over loopback: each new connection gets its own buffer, and once a
 * request's headers are complete it is parsed, recorded, handed to the handler and answered, after
 * which the connection closes. Connections and requests are handled from signals, so the test's
 * event loop has to run.
 */
#include "fake_controller.h"

#include <QTcpSocket>

namespace zarn::test {

FakeController::FakeController(Handler handler) : m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free one; the number is kept so restart() can listen on it
    // again.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

void FakeController::serve(QTcpSocket *socket)
{
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        ControllerRequest request;
        // The second word of the request line: "GET /a?b=1 HTTP/1.1" gives "/a?b=1", and a line
        // without spaces gives an empty path.
        request.path = lines.value(0).split(' ').value(1);
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
                request.authorization = line.mid(colon + 1).trimmed();
        }
        buffer->clear();
        // Recorded before the handler runs, so the handler already finds this request in
        // requests().
        m_requests.append(request);
        const ControllerResponse response = m_handler(request);
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(response.body.size()) +
                      (response.location.isEmpty() ? QByteArray() : "\r\nLocation: " + response.location) +
                      "\r\nConnection: close\r\n\r\n" + response.body);
        socket->disconnectFromHost();
    });
}

} // namespace zarn::test
