/*
 * Tells a free network from one that answers in the check host's place, and resolves host names to
 * address literals. checkForPortal does the fetching and passes status, Location and the number of
 * bytes waiting to judgePortalAnswer, which works on those values alone. Both coroutines are
 * bounded by a timer: a fetch with no status in time is unknown, a late lookup an empty list.
 */
#include "app/core/tunnel/portal_check.h"

#include "app/core/tunnel/check_endpoint.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace zarn {
namespace {

// Carries a host lookup's answer to the coroutine that waits for it.
class LookupWait : public QObject {
    Q_OBJECT
public:
    QStringList addresses;
    // Set before done() is emitted for an answer; stays false when the timer emits it.
    bool finished = false;
signals:
    void done();
};

} // namespace

QUrl portalCheckUrl()
{
    // Plain http, unlike defaultCheckUrl(): a network in between cannot pass off its own redirect
    // as the host's answer over TLS.
    return QUrl(QStringLiteral("http://%1/generate_204").arg(checkHost()));
}

PortalFinding judgePortalAnswer(int status, const QByteArray &location, qint64 bodySize, const QUrl &checkUrl)
{
    if (status == 204 || (status == 200 && bodySize == 0))
        return {PortalFinding::Kind::open, {}};
    auto web = [](const QUrl &url) {
        return url.isValid() && !url.host().isEmpty() &&
               (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    };
    if (status >= 300 && status < 400) {
        const QUrl page = checkUrl.resolved(QUrl::fromEncoded(location.trimmed()));
        return {PortalFinding::Kind::portal, web(page) ? page : checkUrl};
    }
    // A page in place of the check, or "network authentication required": the check's own address
    // leads the browser to it.
    if ((status >= 200 && status < 300) || status == 511)
        return {PortalFinding::Kind::portal, checkUrl};
    return {PortalFinding::Kind::unknown, {}};
}

QCoro::Task<PortalFinding> checkForPortal(QNetworkAccessManager &network, QUrl url, std::chrono::milliseconds limit)
{
    QNetworkRequest request(url);
    // Following the redirect would replace the 3xx and its Location, which are what gets judged.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(limit.count()));
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(request);
    // The transfer timeout above only fires when no bytes move; this timer also ends an answer
    // that trickles in.
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    limitTimer.start(limit);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return PortalFinding{};
    // A portal's page can be large; how much of it came does not matter, only whether any did.
    const qint64 body = reply->bytesAvailable();
    co_return judgePortalAnswer(status.toInt(), reply->rawHeader("Location"), body, url);
}

QCoro::Task<QStringList> lookUpAddresses(QString host, std::chrono::milliseconds limit)
{
    // A literal needs no lookup and comes back in Qt's own spelling.
    if (QHostAddress literal; literal.setAddress(host))
        co_return QStringList{literal.toString()};
    auto wait = std::make_unique<LookupWait>();
    QPointer<LookupWait> waiting(wait.get());
    const int id = QHostInfo::lookupHost(host, wait.get(), [waiting](const QHostInfo &info) {
        if (!waiting)
            return;
        for (const QHostAddress &address : info.addresses())
            if (address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol)
                waiting->addresses.push_back(address.toString());
        waiting->finished = true;
        emit waiting->done();
    });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    // On timeout done() wakes the coroutine with no addresses collected.
    QObject::connect(&limitTimer, &QTimer::timeout, wait.get(), &LookupWait::done);
    limitTimer.start(limit);
    // A signal emitted before the wait begins would be missed, so an answer already in skips it.
    if (!wait->finished)
        co_await qCoro(wait.get(), &LookupWait::done);
    // Drops a lookup still running after a timeout; the callback also checks its QPointer, as the
    // waiting object goes away on return.
    QHostInfo::abortHostLookup(id);
    QStringList addresses = wait->addresses;
    addresses.removeDuplicates();
    co_return addresses;
}

} // namespace zarn

#include "portal_check.moc"
