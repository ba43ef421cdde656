#include "app/core/api/api_client.h"

#include "app/core/api/api_answer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>

namespace zarn {

namespace {

constexpr const char *kNetworkCode = "network";
constexpr const char *kNetworkMessage = "Can't reach the server. Please try again.";

ApiException networkFailure()
{
    return ApiException(kNetworkCode, kNetworkMessage);
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Qt reports an HTTP error status through the same enum as a broken exchange. These are the values a
// status alone produces (400 and 418 come as ProtocolInvalidOperationError, 407 as
// ProxyAuthenticationRequiredError); any other error means the transport failed.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int value = static_cast<int>(error);
    return (value >= 200 && value < 300) || (value >= 400 && value < 500) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError;
}

} // namespace

QString defaultDevicePlatform()
{
    return QSysInfo::kernelType() == QLatin1String("winnt") ? QStringLiteral("windows")
                                                            : QStringLiteral("linux");
}

ApiClient::ApiClient(QString baseUrl, QString devicePlatform)
    : m_baseUrl(std::move(baseUrl)), m_devicePlatform(std::move(devicePlatform)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // A redirect is answered like any status outside 2xx. Followed, it would carry the bearer token,
    // the device key and a request body with passwords to wherever the Location points.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiClient::~ApiClient() = default;

QCoro::Task<Json> ApiClient::req(QByteArray method, QString path, bool auth, std::optional<Json> body)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setRawHeader("Content-Type", "application/json");
    if (auth && m_token)
        request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
    if (auth && m_deviceKey)
        request.setRawHeader("X-Zarn-Device", m_deviceKey->toUtf8());
    if (m_ssl)
        request.setSslConfiguration(*m_ssl);

    QByteArray payload;
    if (body)
        payload = QByteArray::fromStdString(body->dump(-1, ' ', false, Json::error_handler_t::replace));

    QNetworkReply *sent = nullptr;
    if (method == "GET")
        sent = m_network->get(request);
    else if (method == "POST")
        sent = m_network->post(request, payload);
    else if (method == "DELETE")
        sent = m_network->deleteResource(request);
    else
        sent = m_network->sendCustomRequest(request, method, payload);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);

    // Two limits: the head's, stopped by the first sign of the head (or of body bytes), so a slow body
    // after a prompt head is fine; and the request's deadline, which nothing stops, so a body that
    // stalls still ends. Either aborts the reply: the network failure below.
    QTimer headTimer;
    headTimer.setSingleShot(true);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Queued, so the reply finishes (and this frame may end) outside the timer's own signal.
    QObject::connect(&headTimer, &QTimer::timeout, sent, &QNetworkReply::abort, Qt::QueuedConnection);
    QObject::connect(&deadline, &QTimer::timeout, sent, &QNetworkReply::abort, Qt::QueuedConnection);
    const auto headArrived = [&headTimer] {
        headTimer.stop();
    };
    QObject::connect(sent, &QNetworkReply::metaDataChanged, &headTimer, headArrived);
    QObject::connect(sent, &QNetworkReply::readyRead, &headTimer, headArrived);
    headTimer.start(m_headTimeout);
    deadline.start(m_requestDeadline);

    QCoro::Task<bool> finished = qCoro(sent).waitForFinished();
    co_await finished;
    headTimer.stop();
    deadline.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !isStatusError(reply->error())))
        throw networkFailure();

    Json answer = decodeAnswer(reply->readAll(), reply->rawHeader("Content-Type"));
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        co_return answer;
    throw errorFromAnswer(std::move(answer));
}

// The operations are plain functions handing back req's task: it takes everything by value, so nothing
// of the caller's is referenced once they return.
QCoro::Task<Json> ApiClient::authStart(QString email)
{
    return req("POST", QStringLiteral("/v1/auth/start"), false, Json{{"email", utf8(email)}});
}

QCoro::Task<Json> ApiClient::resetStart(QString email)
{
    return req("POST", QStringLiteral("/v1/auth/reset/start"), false, Json{{"email", utf8(email)}});
}

QCoro::Task<Json> ApiClient::authVerify(QString email, QString code)
{
    Json body = {{"email", utf8(email)}, {"code", utf8(code)}};
    if (m_deviceKey)
        body["deviceKey"] = utf8(*m_deviceKey);
    return req("POST", QStringLiteral("/v1/auth/verify"), false, std::move(body));
}

QCoro::Task<Json> ApiClient::resetVerify(QString email, QString code)
{
    return req("POST", QStringLiteral("/v1/auth/reset/verify"), false,
               Json{{"email", utf8(email)}, {"code", utf8(code)}});
}

QCoro::Task<Json> ApiClient::authRegister(QString ticket, QString username, QString password)
{
    return req("POST", QStringLiteral("/v1/auth/register"), false,
               Json{{"ticket", utf8(ticket)}, {"username", utf8(username)}, {"password", utf8(password)}});
}

QCoro::Task<Json> ApiClient::authLogin(QString identifier, QString password)
{
    Json body = {{"identifier", utf8(identifier)}, {"password", utf8(password)}};
    if (m_deviceKey)
        body["deviceKey"] = utf8(*m_deviceKey);
    return req("POST", QStringLiteral("/v1/auth/login"), false, std::move(body));
}

QCoro::Task<Json> ApiClient::authLoginId(QString identifier)
{
    Json body = {{"identifier", utf8(identifier)}};
    if (m_deviceKey)
        body["deviceKey"] = utf8(*m_deviceKey);
    return req("POST", QStringLiteral("/v1/auth/login-id"), false, std::move(body));
}

QCoro::Task<Json> ApiClient::resetComplete(QString ticket, QString password)
{
    return req("POST", QStringLiteral("/v1/auth/reset/complete"), false,
               Json{{"ticket", utf8(ticket)}, {"password", utf8(password)}});
}

QCoro::Task<> ApiClient::logout()
{
    QCoro::Task<Json> request = req("POST", QStringLiteral("/v1/auth/logout"), true);
    try {
        co_await request;
    } catch (...) {
        // Signing out locally must work whatever the backend says, or whether it answers at all.
    }
    m_token.reset();
}

QCoro::Task<Json> ApiClient::me()
{
    return req("GET", QStringLiteral("/v1/me"), true);
}

QCoro::Task<Json> ApiClient::registerDevice(QString key, QString name)
{
    return req("POST", QStringLiteral("/v1/devices/register"), true,
               Json{{"key", utf8(key)}, {"platform", utf8(m_devicePlatform)}, {"name", utf8(name)}});
}

QCoro::Task<Json> ApiClient::removeDevice(QString id)
{
    // The id comes from the backend's answer: encoded, it stays one path segment whatever it holds.
    return req("DELETE", QStringLiteral("/v1/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
               true);
}

QCoro::Task<Json> ApiClient::changePassword(QString current, QString next)
{
    return req("POST", QStringLiteral("/v1/account/password"), true,
               Json{{"current", utf8(current)}, {"next", utf8(next)}});
}

QCoro::Task<Json> ApiClient::getConfig()
{
    return req("GET", QStringLiteral("/v1/config"), true);
}

QCoro::Task<Json> ApiClient::appLatest()
{
    return req("GET", QStringLiteral("/v1/app/latest"));
}

} // namespace zarn
