// A loopback HTTP server standing in for the core's local controller, answering as a test scripts it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

#include <functional>

namespace zarn::test {

struct ControllerRequest {
    QByteArray path;          // with the query
    QByteArray authorization; // the header's value, empty when absent
};

struct ControllerResponse {
    ControllerResponse(int status = 200, QByteArray body = {}, QByteArray location = {})
        : status(status), body(std::move(body)), location(std::move(location))
    {
    }
    int status;
    QByteArray body;
    QByteArray location; // a Location header, when set
};

class FakeController : public QObject {
public:
    using Handler = std::function<ControllerResponse(const ControllerRequest &)>;

    explicit FakeController(Handler handler);
    int port() const { return m_port; }
    const QList<ControllerRequest> &requests() const { return m_requests; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Stops listening, as a core that ended: new connections are refused.
    void stop() { m_server.close(); }
    // Listens again on the same port, as the next core's controller; false when the port was taken.
    bool restart() { return m_server.listen(QHostAddress::LocalHost, m_port); }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    quint16 m_port = 0;
    Handler m_handler;
    QList<ControllerRequest> m_requests;
};

} // namespace zarn::test
