/*
 * Measures latency to a host by escalating from one ping to parallel TCP connects, then to slower
 * repeats that must agree, and finally to one long ping. The ICMP and TCP steps arrive through
 * ProbeSteps, so the decision logic is separate from the sockets and processes. Results are
 * milliseconds, with -1 for no usable answer, and a floor rejects answers too fast to be believed.
 * The statistics run repeats the whole sequence and reports the median of accepted values.
 */
#include "app/core/probe/direct_probe.h"

#include "app/core/probe/ping_output.h"
#include "app/core/probe/tcp_connect.h"
#include "app/core/vpn_config.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace zarn {
namespace {

using std::chrono::milliseconds;

// Ping's own limit does not cover starting the utility and resolving the host.
constexpr int kPingGraceMs = 800;
// Answers up to here are taken at once; slower ones need a second opinion.
constexpr int kQuickAcceptMs = 450;
constexpr int kTcpConfirmBelowMs = 2000;

constexpr int kFirstPingMs = 1000;
constexpr int kOwnPortConnectMs = 1200;
constexpr int kOtherPortConnectMs = 1000;
constexpr int kSecondPingMs = 2500;
constexpr int kSecondConnectMs = 2000;
constexpr int kThirdPingMs = 3000;

// Two measurements agree when the slower is within 35 % plus 40 ms of the faster.
bool agree(int lo, int hi)
{
    // With lo at 500 the limit is 715, so 700 agrees and 720 does not. The fixed 40 ms keeps small
    // values from failing over ordinary jitter.
    return lo >= kMinMeasuredPingMs && hi <= lo * 1.35 + 40;
}

// Each step runs only if the earlier ones did not settle the matter. Parameters are taken by value
// because the coroutine suspends and must own what it uses afterwards.
QCoro::Task<int> decideLatency(QString host, int floor, int port, ProbeSteps steps)
{
    const auto quick = [floor](int ms) {
        return ms >= floor && ms <= kQuickAcceptMs;
    };

    const int p1 = co_await steps.icmp(host, kFirstPingMs);
    if (quick(p1))
        co_return p1;

    // Both connects run at once; either one answering well enough will do.
    const int otherPort = port == 443 ? 80 : 443;
    // QCoro tasks start when called, so both connects are already under way before the first
    // co_await; awaiting each call directly would run them in turn.
    QCoro::Task<int> own = steps.tcpRtt(host, port, kOwnPortConnectMs);
    QCoro::Task<int> other = steps.tcpRtt(host, otherPort, kOtherPortConnectMs);
    const int ownMs = co_await own;
    const int otherMs = co_await other;
    const int t1 = bestOf({ownMs, otherMs}, floor);
    if (quick(t1))
        co_return t1;

    // A first ping at or above the floor was too slow to accept alone here. The second gets a
    // longer limit, and the faster of an agreeing pair is returned.
    if (p1 >= floor) {
        const int p2 = co_await steps.icmp(host, kSecondPingMs);
        if (p2 >= floor && agree(std::min(p1, p2), std::max(p1, p2)))
            co_return std::min(p1, p2);
    }
    if (t1 >= floor && t1 < kTcpConfirmBelowMs) {
        const int t2 = co_await steps.tcpRtt(host, port, kSecondConnectMs);
        if (t2 >= floor && agree(std::min(t1, t2), std::max(t1, t2)))
            co_return std::min(t1, t2);
    }
    // The last resort needs no second opinion: whatever reaches the floor is accepted, however
    // slow.
    const int p3 = co_await steps.icmp(host, kThirdPingMs);
    if (p3 >= floor)
        co_return p3;
    co_return -1;
}

} // namespace

QStringList icmpArgs(const QString &host, int timeoutMs)
{
    QStringList args;
    for (const std::string &arg : platform::pingArguments(host.toStdString(), timeoutMs))
        args << QString::fromStdString(arg);
    return args;
}

QCoro::Task<int> icmp(QString host, int timeoutMs)
{
    host = host.trimmed();
    // A "host" starting with a dash would be read as an option of the utility.
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        co_return -1;

    QProcess process;
    // Going through UTF-16 keeps non-ASCII characters in the program path intact.
    process.setProgram(QString::fromStdU16String(platform::pingProgram().u16string()));
    process.setArguments(icmpArgs(host, timeoutMs));
    process.setStandardInputFile(QProcess::nullDevice());
    // Where the utility follows the locale, keep its reply lines in their untranslated form.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);

    process.start();
    // A process that has already ended would not emit finished again, so it is recognised here
    // instead of being waited for. A start failure seen at once leaves this false and yields -1.
    bool finished = process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
    if (process.state() != QProcess::NotRunning)
        finished = (co_await qCoro(&process, &QProcess::finished, milliseconds(timeoutMs + kPingGraceMs)))
                       .has_value();
    // The killed child gets up to one second to exit before the local QProcess is destroyed; this
    // wait blocks the thread.
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return -1;
    }
    // The line break keeps the last output line from running into the first error line. The exit
    // code is not consulted; only parsed reply times count.
    const QByteArray output = process.readAllStandardOutput() + '\n' + process.readAllStandardError();
    const std::vector<int> pings =
        parsePings(platform::pingOutputToUtf8(std::string_view(output.constData(), output.size())));
    if (pings.empty())
        co_return -1;
    co_return *std::min_element(pings.begin(), pings.end());
}

int refusalRtt(qint64 elapsedMs, int timeoutMs)
{
    // The limit is 40 % of the timeout, kept 200 ms short of it but at least 80 ms. A timeout of
    // 1200 gives 480; a timeout of 250 gives min(100, 50), raised to 80.
    const int limit = std::max(80, std::min(static_cast<int>(std::lround(timeoutMs * 0.4)), timeoutMs - 200));
    return elapsedMs > 0 && elapsedMs <= limit ? static_cast<int>(elapsedMs) : -1;
}

QCoro::Task<int> tcpRtt(QString host, int port, int timeoutMs)
{
    if (port <= 0 || port > 65535 || host.trimmed().isEmpty())
        co_return -1;
    QTcpSocket socket;
    QElapsedTimer watch;
    watch.start();
    const bool connected =
        co_await connectWithin(socket, host.trimmed(), static_cast<quint16>(port), milliseconds(timeoutMs));
    const qint64 elapsed = watch.elapsed();
    if (connected) {
        socket.abort();
        co_return static_cast<int>(elapsed);
    }
    // A refusal is still an answer from the network, so its time can serve as a round trip if it
    // came early enough.
    if (socket.error() == QAbstractSocket::ConnectionRefusedError)
        co_return refusalRtt(elapsed, timeoutMs);
    co_return -1;
}

int bestOf(const std::vector<int> &values, int floor)
{
    int best = -1;
    for (const int value : values) {
        // Values under the floor, including the -1 of a failed probe, are skipped; -1 comes back
        // when none qualifies.
        if (value >= floor && (best < 0 || value < best))
            best = value;
    }
    return best;
}

int medianOf(std::vector<int> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // An even count takes the upper middle value: 90 and 120 give 120.
    return values[values.size() / 2];
}

int localUtcOffsetSeconds()
{
    return QDateTime::currentDateTime().offsetFromUtc();
}

int chinaFloorMs(std::string_view cc, int utcOffsetSeconds)
{
    // The raised floors apply only at UTC+8, an offset of 28800 seconds. There an answer of 90 ms
    // for "US" falls below 140 and is rejected.
    if (utcOffsetSeconds != 8 * 3600)
        return kMinMeasuredPingMs;
    std::string code(cc);
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    if (code == "US" || code == "CA")
        return 140;
    if (code == "GB" || code == "DE" || code == "NL" || code == "FR")
        return 160;
    if (code == "IN")
        return 60;
    if (code == "JP")
        return 25;
    if (code == "HK")
        return 15;
    return kMinMeasuredPingMs;
}

QCoro::Task<int> probeLatency(QString host, int floorMs, int port, ProbeSteps steps)
{
    host = host.trimmed();
    if (host.isEmpty())
        co_return -1;
    try {
        // Awaiting inside the try block matters: returning the task itself would let its
        // exceptions escape this handler.
        co_return co_await decideLatency(std::move(host), std::max(floorMs, kMinMeasuredPingMs), port,
                                         std::move(steps));
    } catch (...) {
        // A probe that breaks is a probe that found nothing.
        co_return -1;
    }
}

QCoro::Task<ProbeOutcome> probeLatencyStats(QString host, int floorMs, int port, ProbeSteps steps)
{
    ProbeOutcome outcome;
    std::vector<int> accepted;
    for (int attempt = 0; attempt < outcome.samples; ++attempt) {
        // Attempts run one after another, so they do not compete with each other for the line;
        // steps is copied because each attempt needs it again.
        int ms = co_await probeLatency(host, floorMs, port, steps);
        if (ms < kMinMeasuredPingMs)
            ms = -1;
        if (ms < kMinMeasuredPingMs || ms < floorMs)
            ++outcome.failed;
        else
            accepted.push_back(ms);
    }
    // Failed attempts do not pull the median; with none accepted it is -1.
    outcome.ms = medianOf(std::move(accepted));
    co_return outcome;
}

} // namespace zarn
