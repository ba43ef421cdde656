#pragma once

#include "app/core/api/api_exception.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace zarn {

// The value sent as `platform` when this installation pairs: "windows" on Windows, "linux" elsewhere.
QString defaultDevicePlatform();

// The backend's client: one per process, owned by the auth controller. Every operation resolves to the
// decoded JSON object of a 2xx answer or fails with ApiException ("network" when the backend could not
// be reached, or did not answer in time). Requests may run concurrently; the token and device key are read when a request is built.
// The object must outlive the requests it started.
class ApiClient {
public:
    // Longest wait for an answer's status line and headers.
    static constexpr std::chrono::milliseconds kHeadTimeout{15000};
    // Longest a request may take from start to its last body byte, whatever the pace of the body: a
    // body that stalls would otherwise hold its caller (a busy button, a spinner) for as long as the
    // connection stays open. The head's 15 s plus 45 s for the body: the largest answer, the
    // catalogue of a big fleet (about a megabyte), still arrives at 200 kbit/s.
    static constexpr std::chrono::milliseconds kRequestDeadline{60000};

    explicit ApiClient(QString baseUrl, QString devicePlatform = defaultDevicePlatform());
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &devicePlatform() const { return m_devicePlatform; }

    const std::optional<QString> &token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    const std::optional<QString> &deviceKey() const { return m_deviceKey; }
    void setDeviceKey(std::optional<QString> key) { m_deviceKey = std::move(key); }

    std::chrono::milliseconds headTimeout() const { return m_headTimeout; }
    void setHeadTimeout(std::chrono::milliseconds limit) { m_headTimeout = limit; }
    std::chrono::milliseconds requestDeadline() const { return m_requestDeadline; }
    void setRequestDeadline(std::chrono::milliseconds limit) { m_requestDeadline = limit; }

    // TLS settings of every request: the platform's defaults unless a test trusts its own CA.
    void setSslConfiguration(const QSslConfiguration &configuration) { m_ssl = configuration; }

    // Sign-in, without session headers.
    QCoro::Task<Json> authStart(QString email);
    QCoro::Task<Json> resetStart(QString email);
    QCoro::Task<Json> authVerify(QString email, QString code);
    QCoro::Task<Json> resetVerify(QString email, QString code);
    QCoro::Task<Json> authRegister(QString ticket, QString username, QString password);
    QCoro::Task<Json> authLogin(QString identifier, QString password);
    QCoro::Task<Json> authLoginId(QString identifier);
    QCoro::Task<Json> resetComplete(QString ticket, QString password);

    // Ends the session on the backend as far as it can be reached; never fails, always drops the token.
    QCoro::Task<> logout();

    // With session headers.
    QCoro::Task<Json> me();
    QCoro::Task<Json> registerDevice(QString key, QString name);
    QCoro::Task<Json> removeDevice(QString id);
    QCoro::Task<Json> changePassword(QString current, QString next);
    QCoro::Task<Json> getConfig();

    QCoro::Task<Json> appLatest();

private:
    QCoro::Task<Json> req(QByteArray method, QString path, bool auth = false,
                          std::optional<Json> body = std::nullopt);

    QString m_baseUrl;
    QString m_devicePlatform;
    std::optional<QString> m_token;
    std::optional<QString> m_deviceKey;
    std::chrono::milliseconds m_headTimeout = kHeadTimeout;
    std::chrono::milliseconds m_requestDeadline = kRequestDeadline;
    // Nothing: the platform's defaults, which TLS loads only for the first https request (a plain
    // http backend never pays for the TLS library and the system's certificates).
    std::optional<QSslConfiguration> m_ssl;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace zarn
