/*
 * Accepts loopback connections, plain or TLS, gathers bytes until one whole request has arrived,
 * then records it and hands it to the responder. Each connection has its own buffer and answered
 * flag, while the list of requests is shared by all. Responders can build an answer with response
 * and send it with writeAndClose, or drive the socket themselves.
 */
#include "raw_http_server.h"

#include <QHostAddress>
#include <QSslServer>

#include <memory>

namespace {

// Length of the request in `buffer` when it is complete, else -1.
qsizetype completeRequestLength(const QByteArray &buffer)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    qsizetype bodyLength = 0;
    // Splitting at the line feed leaves a carriage return on each line, which trimming removes.
    // Without a Content-Length header the body counts as empty, so a chunked body is not waited
    // for.
    for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            bodyLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    // A head ending at offset 60 with Content-Length 5 needs 60 + 4 + 5 = 69 bytes.
    const qsizetype total = headEnd + 4 + bodyLength;
    return buffer.size() >= total ? total : -1;
}

} // namespace

RawHttpServer::RawHttpServer(Responder responder, std::optional<QSslConfiguration> tls)
    : m_responder(std::move(responder)), m_tls(tls.has_value())
{
    if (tls) {
        // Built as its own type because the TLS configuration must be set before it is stored as a
        // plain QTcpServer.
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(*tls);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // A TLS server queues a connection only once its handshake is done.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                     [this] { accept(); });
    m_server->listen(QHostAddress::LocalHost, 0);
}

QString RawHttpServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(m_server->serverPort());
}

void RawHttpServer::accept()
{
    struct Connection {
        QByteArray buffer;
        bool answered = false; // one request per connection
    };
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Shared with the readyRead handler, which keeps it alive until the socket is deleted.
        auto connection = std::make_shared<Connection>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] {
            if (connection->answered)
                return;
            connection->buffer.append(socket->readAll());
            const qsizetype length = completeRequestLength(connection->buffer);
            if (length < 0)
                return;
            // Set before the responder runs, so bytes that arrive later cannot trigger a second
            // answer.
            connection->answered = true;
            // Bytes past the first request are left out of the record.
            const QByteArray request = connection->buffer.left(length);
            m_requests.append(request);
            m_responder(socket, request);
        });
    }
}

QByteArray RawHttpServer::response(const QByteArray &statusLine, const QList<QByteArray> &headers,
                                   const QByteArray &body)
{
    QByteArray bytes = statusLine + "\r\n";
    for (const QByteArray &header : headers)
        bytes += header + "\r\n";
    // An answer with status 204 has no body, and HTTP forbids a Content-Length on it.
    if (!statusLine.contains(" 204 "))
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + body;
    return bytes;
}

void RawHttpServer::writeAndClose(QTcpSocket *socket, const QByteArray &bytes)
{
    socket->write(bytes);
    // Closes only after the pending bytes are written, so the answer is not cut off.
    socket->disconnectFromHost();
}
