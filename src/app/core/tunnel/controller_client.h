#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace zarn {

// Where the core's local controller listens and what its delay checks fetch.
struct ControllerEndpoint {
    QString host = QStringLiteral("127.0.0.1");
    int port = 9090;
    QString checkUrl;

    QString address() const { return host + QLatin1Char(':') + QString::number(port); }
};

// One HTTP client for the core's local controller: loopback, never through a system proxy. Closing
// it aborts whatever it has in flight.
class ControllerClient {
public:
    explicit ControllerClient(ControllerEndpoint endpoint, QString secret);
    ~ControllerClient();
    ControllerClient(const ControllerClient &) = delete;
    ControllerClient &operator=(const ControllerClient &) = delete;

    // GET /proxies/<tag>/delay through the core. The status must be 200 unless `anyStatus` is set.
    // Nothing on any failure, on a limit passing, or when the body holds no numeric delay.
    QCoro::Task<std::optional<int>> delay(const QString &tag, int timeoutMs, std::chrono::milliseconds connectLimit,
                                          std::chrono::milliseconds responseLimit, bool anyStatus = false);

    // GET /traffic; every complete non-empty line goes to `onLine` as it arrives. Gives up when the
    // response head does not come within `headLimit`. `onEnd` is called when the feed ends by itself
    // (the controller closed it or could not be reached), not when it was given up or closed here.
    void openFeed(std::chrono::milliseconds headLimit, std::function<void(const QByteArray &line)> onLine,
                  std::function<void()> onEnd = {});

    // Whether anything answers HTTP on the controller's address within `limit`, whatever the status.
    QCoro::Task<bool> answers(std::chrono::milliseconds limit);

    void close();

private:
    QNetworkRequest request(const QString &path, const QString &query = {}) const;

    ControllerEndpoint m_endpoint;
    QByteArray m_authorization;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_feed;
};

} // namespace zarn
