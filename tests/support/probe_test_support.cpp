/*
 * Supplies probe tests with a local check server and with probe steps whose results come from a
 * script. The server counts requests and looks up each one's delay by its distance from the last
 * scriptDelays call. The scripted steps parse their text into answer lists per key; each call is
 * recorded, takes its next answer, and returns it through a coroutine that can delay it and tracks
 * overlapping connects. Everything runs on the Qt event loop, so the counters need no locking.
 */
#include "probe_test_support.h"

#include <QTcpSocket>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace zarn::test {

CheckServer::CheckServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // One request per connection; its head ends with an empty line.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // Counts from the request at which the script was set: with 5 requests seen
                // before, the next has index 5 - 5 = 0 and takes the first delay.
                const std::size_t index = static_cast<std::size_t>(m_requests++ - m_scriptedFrom);
                const int delay = index < m_delays.size() ? m_delays[index] : 0;
                // The socket is the timer's context, so a client that disconnects and has its
                // socket deleted during the delay cancels the answer.
                QTimer::singleShot(delay, socket, [socket] {
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void CheckServer::scriptDelays(std::vector<int> delays)
{
    m_delays = std::move(delays);
    // Makes the next request the first scripted one, whatever came before.
    m_scriptedFrom = m_requests;
}

QString CheckServer::url() const
{
    return QStringLiteral("https://127.0.0.1:%1/generate_204").arg(m_server.serverPort());
}

namespace {

std::vector<int> answersOf(const QString &text)
{
    std::vector<int> answers;
    // "38;-1;60" becomes 38, -1, 60; text that is not a number becomes 0.
    for (const QString &answer : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        answers.push_back(answer.toInt());
    return answers;
}

} // namespace

void ScriptedSteps::scriptPings(const QString &script)
{
    for (const QString &entry : script.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char('='));
        // Scripting a time-out again replaces its remaining answers, while other keys keep theirs.
        m_pings[parts.value(0).toInt()] = answersOf(parts.value(1));
    }
}

void ScriptedSteps::scriptConnects(const QString &script)
{
    for (const QString &entry : script.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char('='));
        const QStringList key = parts.value(0).split(QLatin1Char('/'));
        // "8443/1200=60" is stored under the pair (8443, 1200).
        m_connects[{key.value(0).toInt(), key.value(1).toInt()}] = answersOf(parts.value(1));
    }
}

int ScriptedSteps::next(std::vector<int> &answers)
{
    if (answers.empty())
        return -1;
    const int value = answers.front();
    // The last answer is never removed, so 38, -1 yields 38, -1, -1 and so on.
    if (answers.size() > 1)
        answers.erase(answers.begin());
    return value;
}

QCoro::Task<int> ScriptedSteps::answer(int ms, bool connect)
{
    if (connect) {
        // QCoro tasks start running when called, so the connect counts from the call itself. With
        // no delay it also ends before the call returns, so overlaps show only once setAnswerDelay
        // is used.
        ++m_connectsInFlight;
        m_maxConnectsInFlight = std::max(m_maxConnectsInFlight, m_connectsInFlight);
    }
    if (m_delay > std::chrono::milliseconds::zero())
        co_await QCoro::sleepFor(m_delay);
    if (connect)
        --m_connectsInFlight;
    co_return ms;
}

ProbeSteps ScriptedSteps::steps()
{
    ProbeSteps steps;
    // The steps hold a pointer to this object, which must outlive them and any answer still
    // pending.
    steps.icmp = [this](QString, int timeoutMs) {
        m_calls << QStringLiteral("icmp %1").arg(timeoutMs);
        const auto found = m_pings.find(timeoutMs);
        // The answer is taken before any delay, so answers follow the order of calls, not of
        // completion.
        return answer(found == m_pings.end() ? -1 : next(found->second), false);
    };
    steps.tcpRtt = [this](QString, int port, int timeoutMs) {
        m_calls << QStringLiteral("tcp %1 %2").arg(port).arg(timeoutMs);
        const auto found = m_connects.find({port, timeoutMs});
        return answer(found == m_connects.end() ? -1 : next(found->second), true);
    };
    return steps;
}

int ScriptedSteps::pingCount() const
{
    return static_cast<int>(std::count_if(m_calls.begin(), m_calls.end(), [](const QString &call) {
        return call.startsWith(QLatin1String("icmp"));
    }));
}

} // namespace zarn::test
