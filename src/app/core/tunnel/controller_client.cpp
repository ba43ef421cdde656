/*
 * Sends requests to the core's controller through one network manager and hands what comes back to
 * a parser or a callback. Single-shot timers abort a reply whose limit passes, so a timeout, a
 * close and a refused connection all arrive through the same finished signal. Once the client is
 * closed the manager pointer is empty, and a later request returns at once without being sent.
 */
#include "app/core/tunnel/controller_client.h"

#include "app/core/tunnel/controller_answers.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcoronetworkreply.h>


namespace zarn {

ControllerClient::ControllerClient(ControllerEndpoint endpoint, QString secret)
    : m_endpoint(std::move(endpoint)), m_network(std::make_unique<QNetworkAccessManager>())
{
    if (!secret.isEmpty())
        m_authorization = "Bearer " + secret.toUtf8();
    m_network->setProxy(QNetworkProxy::NoProxy);
}

ControllerClient::~ControllerClient()
{
    close();
}

void ControllerClient::close()
{
    if (!m_network)
        return;
    // Aborting emits finished(), so every waiting coroutine resumes before the client goes away.
    const auto replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies)
        reply->abort();
    // Releasing empties m_network, which the other methods test first. Deletion waits for the
    // event loop, so a reply's signal still being delivered can finish.
    m_network.release()->deleteLater();
}

QNetworkRequest ControllerClient::request(const QString &path, const QString &query) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_endpoint.host);
    url.setPort(m_endpoint.port);
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    QNetworkRequest request(url);
    if (!m_authorization.isEmpty())
        request.setRawHeader("authorization", m_authorization);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // No compression from a process on the same machine: a compressed stream holds the traffic feed's
    // short lines back until a compressor block fills, which can take minutes.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QCoro::Task<std::optional<int>> ControllerClient::delay(const QString &tag, int timeoutMs,
                                                         std::chrono::milliseconds connectLimit,
                                                         std::chrono::milliseconds responseLimit, bool anyStatus)
{
    if (!m_network)
        co_return std::nullopt;
    const QString query = QStringLiteral("timeout=%1&url=%2")
                              .arg(timeoutMs)
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_endpoint.checkUrl)));
    QNetworkReply *reply = m_network->get(request(QStringLiteral("/proxies/%1/delay").arg(tag), query));

    // Covers only the time until the request has gone out, when requestSent stops it. With the
    // health check's limits of 2 s and 4 s, an unreachable controller fails after 2 s, a slow
    // relay after 4 s.
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    connectTimer.start(connectLimit);
    QTimer responseTimer;
    responseTimer.setSingleShot(true);
    QObject::connect(&responseTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    // Runs from the start of the call, so it includes the time spent connecting.
    responseTimer.start(responseLimit);

    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply aborted after its head still has a status, so a 200 cut off in mid-body is caught by
    // the error test.
    if (!status.isValid() || reply->error() == QNetworkReply::OperationCanceledError)
        co_return std::nullopt;
    // Qt reports 4xx and 5xx as errors too; testing the status instead lets anyStatus read the
    // body of such an answer.
    if (!anyStatus && status.toInt() != 200)
        co_return std::nullopt;
    const QByteArray body = reply->readAll();
    co_return readDelayAnswer(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

QCoro::Task<bool> ControllerClient::answers(std::chrono::milliseconds limit)
{
    if (!m_network)
        co_return false;
    QNetworkReply *reply = m_network->get(request(QStringLiteral("/")));
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer.start(limit);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    // A status exists as soon as a response head was read: a 404 counts as an answer, a refused
    // connection does not.
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

void ControllerClient::openFeed(std::chrono::milliseconds headLimit, std::function<void(const QByteArray &)> onLine,
                                std::function<void()> onEnd)
{
    if (!m_network)
        return;
    QNetworkReply *reply = m_network->get(request(QStringLiteral("/traffic")));
    m_feed = reply;
    // Owned by the reply, since it must outlive this function.
    auto *headTimer = new QTimer(reply);
    headTimer->setSingleShot(true);
    QObject::connect(headTimer, &QTimer::timeout, reply, &QNetworkReply::abort);
    // Once the head is in, no timer limits the feed, which is meant to stay open.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, headTimer, &QTimer::stop);
    headTimer->start(headLimit);

    // Keeps an unfinished line between readyRead signals, as a chunk can end anywhere. Both live
    // as long as the connected lambda.
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pending, onLine = std::move(onLine)] {
        pending->append(reply->readAll());
        qsizetype start = 0;
        for (qsizetype end; (end = pending->indexOf('\n', start)) >= 0; start = end + 1) {
            const QByteArray line = pending->mid(start, end - start).trimmed();
            if (!line.isEmpty())
                onLine(line);
        }
        // Start is now just past the last newline. For "a\nb" it is 2, so "a" was delivered and
        // "b" waits for the next chunk.
        pending->remove(0, start);
        // A feed that never ends a line is not a feed: don't let it grow without bound.
        if (pending->size() > 64 * 1024)
            pending->clear();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, onEnd = std::move(onEnd)] {
        reply->deleteLater();
        // Aborted here (given up, or the client closed): not the controller's doing.
        if (onEnd && reply->error() != QNetworkReply::OperationCanceledError)
            onEnd();
    });
}

} // namespace zarn
