#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <optional>

// A loopback HTTP server that answers with whatever bytes a test gives it, when it wants: for what a
// well-behaved backend never does (a head that never comes, a body that trickles or breaks off, odd
// charsets). It reads one request per connection and records it whole.
class RawHttpServer {
public:
    // Called once a request (head and Content-Length body) has arrived. The responder owns the
    // rest of the connection's life: it may write at once, later, or never.
    using Responder = std::function<void(QTcpSocket *socket, const QByteArray &request)>;

    // With `tls`, the server speaks HTTPS: a request is read only from a peer that completed the
    // handshake.
    explicit RawHttpServer(Responder responder, std::optional<QSslConfiguration> tls = std::nullopt);

    QString baseUrl() const;
    const QList<QByteArray> &requests() const { return m_requests; }

    // A complete answer that closes the connection afterwards.
    static QByteArray response(const QByteArray &statusLine, const QList<QByteArray> &headers,
                               const QByteArray &body);
    static void writeAndClose(QTcpSocket *socket, const QByteArray &bytes);

private:
    void accept();

    Responder m_responder;
    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QList<QByteArray> m_requests;
};
