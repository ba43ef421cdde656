#include "app/core/probe/latency_probe.h"

#include "app/core/probe/each_limited.h"
#include "app/core/probe/tcp_connect.h"
#include "app/core/tunnel/check_endpoint.h"
#include "app/core/tunnel/controller_client.h"
#include "app/core/tunnel/sing_box_config.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorotimer.h>

#include <numeric>
#include <set>
#include <system_error>

namespace zarn {
namespace {

using namespace std::chrono_literals;

constexpr int kQueriesPerServer = 4;
constexpr int kProxyMinMs = 35;
constexpr int kProxyMaxMs = 900;
constexpr int kDelayTestTimeoutMs = 2500;
constexpr auto kDelayAnswerLimit = 4s;
constexpr int kPortTries = 60;
constexpr auto kPortConnectLimit = 200ms;
constexpr auto kPortPause = 50ms;

std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path fromQString(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// The probe core and its document, which holds relay credentials. Deleting it ends both. It is a
// child of the application object, so that both also go when the event loop ends while the probe
// waits and its coroutine never resumes.
class ProbeCore : public QObject {
public:
    explicit ProbeCore(std::filesystem::path document)
        : QObject(QCoreApplication::instance()), m_document(std::move(document))
    {}
    ~ProbeCore() override
    {
        m_child.reset(); // kills the core and reaps it
        removeDocument();
    }

    const std::filesystem::path &document() const { return m_document; }

    bool start(const std::filesystem::path &executable, const std::filesystem::path &directory)
    {
        platform::SpawnRequest request;
        request.program = executable;
        request.args = {"run", "-c", utf8(m_document), "-D", utf8(directory)};
        request.workingDirectory = directory;
        m_child = platform::spawnTiedChild(request, nullptr);
        return m_child != nullptr;
    }

    bool running() const { return m_child && platform::isRunning(*m_child); }

    // Ends the core at once (it holds no routes to take down) and the document with it. What was
    // being measured through it is not reported: the direct probe takes those servers.
    void stop()
    {
        m_stopped = true;
        m_child.reset();
        removeDocument();
    }
    bool stopped() const { return m_stopped; }

    void removeDocument()
    {
        std::error_code ignored;
        std::filesystem::remove(m_document, ignored);
    }

private:
    std::filesystem::path m_document;
    platform::ChildHandle m_child;
    bool m_stopped = false;
};

// A loopback port that was free a moment ago.
int freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

// Waits until the core's controller accepts connections; false when it never did or the core ended.
QCoro::Task<bool> waitPort(QPointer<ProbeCore> core, int port)
{
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        if (!core || !core->running())
            co_return false;
        QTcpSocket socket;
        if (co_await connectWithin(socket, QStringLiteral("127.0.0.1"), static_cast<quint16>(port),
                                   kPortConnectLimit)) {
            socket.abort();
            co_return static_cast<bool>(core);
        }
        co_await QCoro::sleepFor(kPortPause);
    }
    co_return false;
}

// One delay test through the core: the rounded delay whatever the status, -1 on anything else.
QCoro::Task<int> clashDelay(ControllerClient &client, QString tag)
{
    const std::optional<int> delay =
        co_await client.delay(tag, kDelayTestTimeoutMs, kDelayAnswerLimit, kDelayAnswerLimit, true);
    co_return delay.value_or(-1);
}

QCoro::Task<> measureThroughCore(ControllerClient &client, QPointer<ProbeCore> core, std::string serverId,
                                 int index, const std::function<void(const ProxyDelay &)> &report)
{
    const QString tag = QStringLiteral("p%1").arg(index);
    std::vector<int> counted;
    int failed = 0;
    for (int query = 0; query < kQueriesPerServer; ++query) {
        const int ms = co_await clashDelay(client, tag);
        if (!core || core->stopped())
            co_return;
        // The first answer includes the relay's handshake, not just its distance.
        if (query == 0)
            continue;
        if (ms < kProxyMinMs || ms > kProxyMaxMs)
            ++failed;
        else
            counted.push_back(ms);
    }
    const int samples = kQueriesPerServer - 1;
    if (counted.empty())
        report(ProxyDelay{std::move(serverId), -1, samples, samples});
    else
        report(ProxyDelay{std::move(serverId), medianOf(std::move(counted)), samples, failed});
}

QCoro::Task<> runProxyProbe(RelayList servers, std::filesystem::path executable,
                            std::function<void(const ProxyDelay &)> report, TunnelOptions options,
                            QString checkUrl)
{
    const int port = freeLoopbackPort();
    if (port <= 0)
        co_return;
    const QString secret = probeSecret();
    const std::filesystem::path directory = fromQString(QDir::tempPath());
    const std::filesystem::path document = directory / ("zarn-probe-" + std::to_string(port) + ".json");

    QPointer<ProbeCore> core = new ProbeCore(document);
    const auto release = qScopeGuard([&core] { delete core.data(); });
    const std::string text =
        SingBoxConfig::delayProbeFleet(options, port, secret.toStdString(), servers).dump();
    if (!platform::writePrivateFile(document, text) || !core->start(executable, directory))
        co_return;
    if (!co_await waitPort(core, port))
        co_return;
    // The core has read its document once its controller answers: the credentials need not stay on disk.
    core->removeDocument();

    ControllerClient client(ControllerEndpoint{QStringLiteral("127.0.0.1"), port, checkUrl}, secret);
    std::vector<int> indices(servers.size());
    std::iota(indices.begin(), indices.end(), 0);
    co_await eachLimited(std::move(indices), [&](int index) {
        return measureThroughCore(client, core, servers[static_cast<std::size_t>(index)].id, index, report);
    });
    client.close();
}

QCoro::Task<> probeDirectly(RelayServer server, ProbeSteps steps, int utcOffsetSeconds,
                            const PingCallback &onPing, const StatsCallback &onStats)
{
    const ProbeOutcome outcome = co_await probeLatencyStats(QString::fromStdString(server.endpoint.host),
                                                            chinaFloorMs(server.cc, utcOffsetSeconds),
                                                            server.endpoint.port, std::move(steps));
    onStats(server.id, outcome.samples, outcome.failed);
    if (outcome.ms >= kMinMeasuredPingMs)
        onPing(server.id, outcome.ms);
}

QCoro::Task<> runFleetProbe(RelayList servers, PingCallback onPing, StatsCallback onStats,
                            TunnelOptions options, std::optional<std::filesystem::path> core,
                            LatencyProbeSettings settings)
{
    if (servers.empty())
        co_return;
    if (!onPing)
        onPing = [](const std::string &, int) {
        };
    if (!onStats)
        onStats = [](const std::string &, int, int) {
        };

    std::set<std::string> settled;
    if (core) {
        const QString checkUrl = settings.checkUrl.isEmpty() ? defaultCheckUrl() : settings.checkUrl;
        co_await proxyFleetDelay(
            servers, *core,
            [&](const ProxyDelay &delay) {
                if (delay.ms < kMinMeasuredPingMs)
                    return;
                settled.insert(delay.serverId);
                onStats(delay.serverId, delay.samples, delay.failed);
                onPing(delay.serverId, delay.ms);
            },
            options, checkUrl);
    }

    // The servers the core did not settle, by position in the shared list.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (!settled.contains(servers[i].id))
            open.push_back(i);
    }
    if (open.empty())
        co_return;
    const int utcOffset = settings.utcOffsetSeconds.value_or(localUtcOffsetSeconds());
    co_await eachLimited(std::move(open), [&](std::size_t i) {
        return probeDirectly(servers[i], settings.steps, utcOffset, onPing, onStats);
    });
}

} // namespace

QString probeSecret()
{
    static constexpr char kHex[] = "0123456789abcdef";
    QString secret;
    secret.reserve(16);
    for (int i = 0; i < 16; ++i)
        secret += QLatin1Char(kHex[QRandomGenerator::system()->bounded(16)]);
    return secret;
}

QCoro::Task<> proxyFleetDelay(RelayList servers, std::filesystem::path executable,
                              std::function<void(const ProxyDelay &)> report, TunnelOptions options,
                              QString checkUrl)
{
    if (executable.empty())
        co_return;
    try {
        co_await runProxyProbe(std::move(servers), std::move(executable), std::move(report),
                               std::move(options), std::move(checkUrl));
    } catch (...) {
        // A broken proxy probe leaves every server to the direct probe.
    }
}

void stopProbeCores()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    for (QObject *child : application->children()) {
        if (auto *core = dynamic_cast<ProbeCore *>(child))
            core->stop();
    }
}

LatencyProbe::LatencyProbe(SingBoxLocator core, LatencyProbeSettings settings)
    : m_core(std::move(core)), m_settings(std::move(settings))
{}

QCoro::Task<> LatencyProbe::probeFleet(RelayList servers, PingCallback onPing,
                                       StatsCallback onStats, TunnelOptions options, bool useProxyProbe)
{
    // Everything this object knows is handed over now: the task may outlive it.
    std::optional<std::filesystem::path> core;
    if (useProxyProbe && !servers.empty())
        core = m_core.resolveSingBoxExecutable();
    return runFleetProbe(std::move(servers), std::move(onPing), std::move(onStats), std::move(options),
                         std::move(core), m_settings);
}

} // namespace zarn
