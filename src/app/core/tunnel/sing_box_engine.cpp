#include "app/core/tunnel/sing_box_engine.h"
#include "channel/tunnel_channel_names.h"

#include "app/core/relay_failover.h"
#include "app/core/tunnel/channel_call.h"
#include "app/core/tunnel/check_endpoint.h"
#include "app/core/tunnel/controller_answers.h"
#include "app/core/tunnel/sing_box_config.h"
#include "app/core/tunnel/tunnel_error.h"
#include "app/core/tunnel/tunnel_events.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <qcoro/qcorotimer.h>

#include <array>

namespace zarn {

using namespace std::chrono_literals;
using channel::EncodableMap;
using channel::EncodableValue;

namespace {

VpnStatus status(VpnPhase phase, std::optional<VpnStage> stage = std::nullopt,
                 std::optional<std::string> code = std::nullopt)
{
    return VpnStatus{phase, stage, std::move(code)};
}

} // namespace

struct SingBoxEngine::AttemptOutcome {
    enum class Kind { verified, superseded, failed } kind;
    std::string code;
    std::string message;
};

SingBoxEngine::Settings SingBoxEngine::defaultSettings()
{
    Settings settings;
    settings.controller.checkUrl = defaultCheckUrl();
    if (QCoreApplication::instance())
        settings.executableDirectory = std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
    return settings;
}

SingBoxEngine::SingBoxEngine(channel::BinaryMessenger &messenger, Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_method(messenger, channel::kTunnelMethodChannel),
      m_statusEvents(messenger, channel::kTunnelStatusChannel), m_trafficEvents(messenger, channel::kTunnelTrafficChannel)
{
    qRegisterMetaType<VpnStatus>();
    qRegisterMetaType<TrafficStats>();
}

SingBoxEngine::~SingBoxEngine()
{
    dispose();
}

QString SingBoxEngine::mintSecret()
{
    std::array<quint32, 5> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), 18);
    return QString::fromLatin1(bytes.toHex());
}

void SingBoxEngine::setCatalogue(std::optional<VpnConfig> catalogue)
{
    m_catalogue = std::move(catalogue);
}

bool SingBoxEngine::idle() const
{
    return !m_trafficTimer && !m_controller && m_waitClient.expired();
}

QCoro::Task<> SingBoxEngine::connect(ServerNode node, bool chinaDirect, bool killSwitch, ConnectMode mode,
                                     TunnelOptions options)
{
    bind();
    QPointer<SingBoxEngine> self(this);
    const std::vector<RelayServer> candidates =
        relayFailoverOrder(m_catalogue ? m_catalogue->servers : RelayList{}, mode, node);
    if (candidates.empty()) {
        emitStatus(status(VpnPhase::error, std::nullopt, "no_endpoint"));
        throw EngineStateError("No live endpoint; fetch /v1/config first.");
    }

    // A newer connect takes the tunnel over from this one: whatever this one still has pending must
    // neither stop the newer tunnel nor publish over it.
    const int attempt = ++m_attempt;
    const int startEpoch = m_epoch;
    m_wantUp = true;
    m_verified = false;
    m_currentNode = node;
    emitStatus(status(VpnPhase::connecting, VpnStage::selecting));
    auto overtaken = [&] { return attempt != m_attempt; };
    auto cancelled = [&] { return overtaken() || startEpoch != m_epoch || !m_wantUp; };

    // Ghost mode makes one two-hop attempt; every other mode walks the candidates in order.
    struct Attempt {
        RelayServer relay;
        std::optional<RelayServer> entry;
    };
    std::vector<Attempt> attempts;
    if (mode == ConnectMode::ghost) {
        RelayServer exit = ghostExit(candidates, node);
        std::optional<RelayServer> entry = ghostEntry(candidates, exit);
        attempts.push_back({std::move(exit), std::move(entry)});
    } else {
        for (const RelayServer &candidate : candidates)
            attempts.push_back({candidate, std::nullopt});
    }

    std::optional<AttemptOutcome> failure;
    try {
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            if (i > 0) {
                // A disconnect during the last attempt ends the walk: no core for a user who left.
                if (cancelled())
                    break;
                emitStatus(status(VpnPhase::connecting, VpnStage::selecting));
            }
            const Attempt &current = attempts[i];
            AttemptOutcome outcome = co_await startVerified(
                tunnelDocument(current.relay, chinaDirect, candidates, killSwitch, mode, options, current.entry),
                current.relay, attempt);
            if (!self || overtaken())
                co_return;
            if (outcome.kind != AttemptOutcome::Kind::failed) {
                co_await dropIfCancelled(startEpoch);
                co_return;
            }
            failure = std::move(outcome);
            if (failure->code == "need_admin" || failure->code == "tun_busy")
                break;
        }
    } catch (...) {
        // Whatever else went wrong while starting passes on unchanged, but the status must not be
        // left at connecting for good.
        if (self && !cancelled() && m_lastStatus.phase != VpnPhase::error)
            emitStatus(status(VpnPhase::error, std::nullopt, "tunnel"));
        throw;
    }

    if (cancelled()) {
        if (!overtaken())
            co_await dropIfCancelled(startEpoch);
        co_return;
    }
    if (failure->code == "unreachable") {
        co_await invokeStop();
        // A user who disconnected while the core was being stopped ends on disconnected, not error.
        if (!self || cancelled())
            co_return;
    }
    const std::string code = failure->code.empty() ? "tunnel" : failure->code;
    emitStatus(status(VpnPhase::error, std::nullopt, code));
    throw TunnelFailure(code, failure->message);
}

Json SingBoxEngine::tunnelDocument(const RelayServer &server, bool chinaDirect, const std::vector<RelayServer> &fleet,
                                   bool killSwitch, ConnectMode mode, const TunnelOptions &options,
                                   const std::optional<RelayServer> &entry) const
{
    TunnelDocumentRequest request;
    request.server = server;
    request.chinaDirect = chinaDirect;
    request.fleet = fleet;
    request.strictRoute = killSwitch;
    request.mode = mode;
    request.options = options;
    request.ghostEntry = entry;
    request.executableDirectory = m_settings.executableDirectory;
    return SingBoxConfig::build(request);
}

QCoro::Task<SingBoxEngine::AttemptOutcome> SingBoxEngine::startVerified(Json document, RelayServer relay,
                                                                         int attempt)
{
    QPointer<SingBoxEngine> self(this);
    const AttemptOutcome superseded{AttemptOutcome::Kind::superseded, "superseded", "stopped"};
    auto wanted = [this, attempt] { return m_wantUp && attempt == m_attempt; };
    m_tunnelRelay = relay;
    m_clashSecret = mintSecret();
    SingBoxConfig::sealController(document, m_clashSecret.toStdString(),
                                  m_settings.controller.address().toStdString());

    EncodableMap arguments{
        {EncodableValue("config"), EncodableValue(document.dump())},
        {EncodableValue("nodeId"), EncodableValue(relay.id)},
        {EncodableValue("city"), EncodableValue(relay.city)},
    };
    const std::optional<channel::MethodReply> reply =
        co_await ChannelCall(m_method, "start", std::move(arguments), m_settings.startLimit);
    if (!self)
        co_return superseded;
    if (!reply)
        co_return AttemptOutcome{AttemptOutcome::Kind::failed, "connect_timeout", relay.city + " did not start in time."};
    if (reply->kind == channel::MethodReply::Kind::NotImplemented) {
        emitStatus(status(VpnPhase::error, std::nullopt, "no_plugin"));
        throw NoPluginError();
    }
    if (reply->kind == channel::MethodReply::Kind::Error)
        co_return AttemptOutcome{AttemptOutcome::Kind::failed, reply->code, reply->message};

    if (!wanted())
        co_return superseded;
    const bool answered = co_await waitForProxy(wanted);
    if (!self || !wanted())
        co_return superseded;
    if (!answered)
        co_return AttemptOutcome{AttemptOutcome::Kind::failed, "unreachable", relay.city + " did not answer."};

    m_verified = true;
    emitStatus(status(VpnPhase::connected));
    watchTraffic();
    co_return AttemptOutcome{AttemptOutcome::Kind::verified, {}, {}};
}

QCoro::Task<bool> SingBoxEngine::waitForProxy(std::function<bool()> wanted)
{
    QPointer<SingBoxEngine> self(this);
    auto client = std::make_shared<ControllerClient>(m_settings.controller, m_clashSecret);
    m_waitClient = client;
    const auto deadline = std::chrono::steady_clock::now() + m_settings.proxyDeadline;
    bool answered = false;
    while (std::chrono::steady_clock::now() < deadline && wanted()) {
        const std::optional<int> delay = co_await client->delay(QStringLiteral("proxy"), 2500, 2s, 4s);
        if (!self)
            co_return false;
        if (delay && *delay > 0) {
            answered = true;
            break;
        }
        if (!wanted())
            break;
        co_await QCoro::sleepFor(m_settings.proxyStep);
        if (!self)
            co_return false;
    }
    client->close();
    co_return answered;
}

QCoro::Task<> SingBoxEngine::invokeStop()
{
    co_await ChannelCall(m_method, "stop", EncodableValue(), m_settings.stopLimit);
}

QCoro::Task<> SingBoxEngine::dropIfCancelled(int startEpoch)
{
    if (startEpoch == m_epoch && m_wantUp)
        co_return;
    QPointer<SingBoxEngine> self(this);
    co_await invokeStop();
    if (self && m_lastStatus.phase != VpnPhase::disconnected)
        emitStatus(status(VpnPhase::disconnected));
}

void SingBoxEngine::forgetSession()
{
    ++m_epoch;
    m_wantUp = false;
    m_verified = false;
}

void SingBoxEngine::endSession(const VpnStatus &final)
{
    forgetSession();
    stopTrafficWatch();
    m_meter.reset();
    m_latencyMs = -1;
    m_clashSecret.clear();
    emitStatus(final);
    emitTraffic(TrafficStats{});
}

QCoro::Task<> SingBoxEngine::disconnect()
{
    bind();
    // Cut a running proxy wait short; later, so the connect does not resume inside this call.
    if (auto client = m_waitClient.lock())
        QTimer::singleShot(0, this, [client] { client->close(); });
    endSession(status(VpnPhase::disconnected));
    co_await invokeStop();
}

void SingBoxEngine::bind()
{
    if (m_bound || m_disposed)
        return;
    m_bound = true;
    m_statusSubscription = m_statusEvents.listen(
        EncodableValue(), [this](const EncodableValue &event) { onStatusEvent(event); },
        [this](const channel::StreamError &) { emitStatus(status(VpnPhase::error, std::nullopt, "tunnel")); });
    m_trafficSubscription = m_trafficEvents.listen(EncodableValue(), [this](const EncodableValue &event) {
        if (const auto figure = decodeTraffic(event))
            emitTraffic(*figure);
    });
}

void SingBoxEngine::onStatusEvent(const EncodableValue &event)
{
    if (const auto map = eventMap(event)) {
        const auto code = map->find(EncodableValue("code"));
        if (code != map->end() && eventText(&code->second) == "user_stop") {
            forgetSession();
            emitStatus(status(VpnPhase::disconnected));
            return;
        }
    }
    const std::optional<VpnStatus> decoded = decodeStatus(event);
    if (!decoded)
        return;
    switch (decoded->phase) {
    case VpnPhase::disconnecting:
        return;
    case VpnPhase::disconnected:
        // The core stops between two candidates: not the end of the connect.
        if (m_wantUp && m_lastStatus.phase == VpnPhase::connecting)
            return;
        break;
    case VpnPhase::connected:
        // Only the engine's own delay check makes a tunnel connected.
        if (!m_verified || m_lastStatus.phase == VpnPhase::disconnected)
            return;
        break;
    default:
        break;
    }
    emitStatus(*decoded);
}

void SingBoxEngine::emitStatus(VpnStatus next)
{
    if (m_disposed)
        return;
    m_lastStatus = std::move(next);
    // No tunnel runs once it is down or failed: the location in use is the selection again.
    if (m_lastStatus.phase == VpnPhase::disconnected || m_lastStatus.phase == VpnPhase::error)
        m_tunnelRelay.reset();
    emit statusChanged(m_lastStatus);
}

void SingBoxEngine::emitTraffic(const TrafficStats &stats)
{
    if (m_disposed)
        return;
    emit trafficChanged(stats);
}

QMetaObject::Connection SingBoxEngine::listenStatus(QObject *context, std::function<void(const VpnStatus &)> listener)
{
    bind();
    QMetaObject::invokeMethod(context, [listener, last = m_lastStatus] { listener(last); }, Qt::QueuedConnection);
    return QObject::connect(this, &SingBoxEngine::statusChanged, context, std::move(listener), Qt::QueuedConnection);
}

QMetaObject::Connection SingBoxEngine::listenTraffic(QObject *context,
                                                     std::function<void(const TrafficStats &)> listener)
{
    bind();
    return QObject::connect(this, &SingBoxEngine::trafficChanged, context, std::move(listener), Qt::QueuedConnection);
}

void SingBoxEngine::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_statusSubscription.cancel();
    m_trafficSubscription.cancel();
    stopTrafficWatch();
    if (auto client = m_waitClient.lock())
        client->close();
}

void SingBoxEngine::watchTraffic()
{
    stopTrafficWatch();
    m_meter.reset();
    m_latencyMs = -1;
    m_pending.reset();
    emitTraffic(m_meter.snapshot(-1));

    const int watch = ++m_watch;
    m_controller = std::make_shared<ControllerClient>(m_settings.controller, m_clashSecret);
    m_trafficTimer = std::make_unique<QTimer>();
    m_trafficTimer->setInterval(m_settings.trafficTick);
    QObject::connect(m_trafficTimer.get(), &QTimer::timeout, this, [this] {
        if (m_pending)
            emitTraffic(*std::exchange(m_pending, std::nullopt));
    });
    m_trafficTimer->start();

    openTrafficFeed(watch);
    sampleTunnelDelay(watch);
}

void SingBoxEngine::openTrafficFeed(int watch)
{
    if (watch != m_watch || !m_controller)
        return;
    m_controller->openFeed(
        4s,
        [this, watch](const QByteArray &line) {
            if (watch != m_watch)
                return;
            const std::optional<TrafficSample> sample =
                readTrafficLine(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
            if (!sample)
                return;
            m_meter.add(sample->down, sample->up);
            m_pending = m_meter.snapshot(m_latencyMs);
        },
        [self = QPointer<SingBoxEngine>(this), watch] {
            if (self && watch == self->m_watch)
                self->checkTunnel(watch);
        });
}

QCoro::Task<> SingBoxEngine::checkTunnel(int watch)
{
    QPointer<SingBoxEngine> self(this);
    // Only the feed of the tunnel on show counts: while a newer connect runs, the old core is being
    // replaced and its feed ends as it should.
    const auto current = [&] { return self && watch == m_watch && m_verified; };
    const std::shared_ptr<ControllerClient> controller = m_controller;
    if (!controller || !current())
        co_return;
    // The feed lives as long as its core: when it ends, ask whether the core is still there.
    const bool alive = co_await controller->answers(m_settings.tunnelCheckLimit);
    if (!current())
        co_return;
    if (alive) {
        // A feed closed under a running core: read it again, without hammering the controller.
        co_await QCoro::sleepFor(m_settings.tunnelCheckLimit);
        if (current())
            openTrafficFeed(watch);
        co_return;
    }
    // The core ended by itself: the tunnel is gone and must not be shown as up. The host keeps the
    // ended core until the next start or stop, which lets go of it.
    endSession(status(VpnPhase::error, std::nullopt, "tunnel"));
}

void SingBoxEngine::stopTrafficWatch()
{
    ++m_watch;
    m_trafficTimer.reset();
    m_pending.reset();
    if (auto controller = std::exchange(m_controller, nullptr))
        controller->close();
}

QCoro::Task<> SingBoxEngine::sampleTunnelDelay(int watch)
{
    QPointer<SingBoxEngine> self(this);
    std::optional<int> best;
    for (int read = 0; read < 4; ++read) {
        if (read > 0)
            co_await QCoro::sleepFor(120ms);
        if (!self || watch != m_watch)
            co_return;
        const std::optional<int> delay = co_await readProxyDelay();
        if (!self || watch != m_watch)
            co_return;
        // The first read warms the relay's connection up; it is slow for reasons of its own.
        if (read > 0 && delay && *delay >= kMinMeasuredPingMs && (!best || *delay < *best))
            best = delay;
    }
    if (!best && m_currentNode && m_currentNode->pingMs >= kMinMeasuredPingMs)
        best = m_currentNode->pingMs;
    if (!best)
        co_return;
    m_latencyMs = *best;
    emitTraffic(m_meter.snapshot(*best));
}

QCoro::Task<std::optional<int>> SingBoxEngine::readProxyDelay()
{
    const std::shared_ptr<ControllerClient> client = m_controller;
    if (!client)
        co_return std::nullopt;
    co_return co_await client->delay(QStringLiteral("proxy"), 2000, 3s, 3s, true);
}

} // namespace zarn
