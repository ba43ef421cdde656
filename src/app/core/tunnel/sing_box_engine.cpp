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
#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <array>

namespace zarn {

using namespace std::chrono_literals;
using channel::EncodableMap;
using channel::EncodableValue;

VpnStatus SingBoxEngine::status(VpnPhase phase, std::optional<VpnStage> stage, std::optional<std::string> code)
{
    return VpnStatus{phase, stage, std::move(code)};
}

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
    return !m_trafficTimer && !m_healthTimer && !m_controller && m_waitClient.expired() && !m_portalTimer &&
           !m_portalNetwork;
}

QCoro::Task<> SingBoxEngine::connect(ServerNode node, bool chinaDirect, bool killSwitch, ConnectMode mode,
                                     TunnelOptions options)
{
    bind();
    QPointer<SingBoxEngine> self(this);
    if (candidatesFor(Session{node, chinaDirect, killSwitch, mode, options}).empty()) {
        emitStatus(status(VpnPhase::error, std::nullopt, "no_endpoint"));
        throw EngineStateError("No live endpoint; fetch /v1/config first.");
    }

    // A newer connect takes the tunnel over from this one: whatever this one still has pending must
    // neither stop the newer tunnel nor publish over it.
    const int attempt = ++m_attempt;
    const int startEpoch = m_epoch;
    m_wantUp = true;
    m_verified = false;
    m_recovering = false;
    // The checks of the tunnel this one replaces must not judge the new one.
    stopHealthCheck();
    stopPortalWatch();
    m_currentNode = node;
    m_session = Session{std::move(node), chinaDirect, killSwitch, mode, std::move(options)};
    emitStatus(status(VpnPhase::connecting, VpnStage::selecting));
    auto overtaken = [&] { return attempt != m_attempt; };
    auto cancelled = [&] { return overtaken() || startEpoch != m_epoch || !m_wantUp; };

    std::optional<AttemptOutcome> failure;
    try {
        const std::optional<std::string> fromTheFirst;
        failure = co_await walk(attempt, fromTheFirst);
    } catch (...) {
        // Whatever else went wrong while starting passes on unchanged, but the status must not be
        // left at connecting for good.
        if (self && !cancelled() && m_lastStatus.phase != VpnPhase::error)
            emitStatus(status(VpnPhase::error, std::nullopt, "tunnel"));
        throw;
    }
    if (!self || overtaken())
        co_return;
    if (!failure || cancelled()) {
        co_await dropIfCancelled(startEpoch);
        co_return;
    }
    // No relay answered: a network that wants a sign-in first is waited for, not an error.
    if (failure->code == "unreachable") {
        const bool portal = co_await lookForPortal(attempt);
        if (!self || overtaken())
            co_return;
        if (portal)
            co_return;
        if (cancelled()) {
            co_await dropIfCancelled(startEpoch);
            co_return;
        }
    }
    const bool shown = co_await giveUp(*failure, startEpoch);
    if (!self || !shown)
        co_return;
    throw TunnelFailure(m_lastStatus.code.value_or("tunnel"), failure->message);
}

std::vector<RelayServer> SingBoxEngine::candidatesFor(const Session &session) const
{
    return relayFailoverOrder(m_catalogue ? m_catalogue->servers : RelayList{}, session.mode, session.node);
}

QCoro::Task<std::optional<SingBoxEngine::AttemptOutcome>> SingBoxEngine::walk(int attempt,
                                                                              std::optional<std::string> after)
{
    QPointer<SingBoxEngine> self(this);
    const Session session = *m_session;
    std::vector<RelayServer> candidates = candidatesFor(session);
    if (candidates.empty())
        co_return AttemptOutcome{AttemptOutcome::Kind::failed, "no_endpoint", "No live endpoint."};
    const int startEpoch = m_epoch;
    auto cancelled = [&] { return !self || attempt != m_attempt || startEpoch != m_epoch || !m_wantUp; };

    // Ghost mode makes one two-hop attempt; every other mode walks the candidates in order, from the
    // one after `after` when a relay went dead (and round to it last).
    struct Attempt {
        RelayServer relay;
        std::optional<RelayServer> entry;
    };
    std::vector<Attempt> attempts;
    if (session.mode == ConnectMode::ghost) {
        RelayServer exit = ghostExit(candidates, session.node);
        std::optional<RelayServer> entry = ghostEntry(candidates, exit);
        attempts.push_back({std::move(exit), std::move(entry)});
    } else {
        auto first = candidates.begin();
        if (after) {
            const auto dead = std::find_if(candidates.begin(), candidates.end(),
                                           [&](const RelayServer &r) { return r.id == *after; });
            if (dead != candidates.end())
                first = std::next(dead) == candidates.end() ? candidates.begin() : std::next(dead);
        }
        std::rotate(candidates.begin(), first, candidates.end());
        for (const RelayServer &candidate : candidates)
            attempts.push_back({candidate, std::nullopt});
    }

    std::optional<AttemptOutcome> failure;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        if (i > 0) {
            // A disconnect during the last attempt ends the walk: no core for a user who left.
            if (cancelled())
                co_return std::nullopt;
            emitStatus(status(VpnPhase::connecting, VpnStage::selecting));
        }
        const Attempt &current = attempts[i];
        AttemptOutcome outcome =
            co_await startVerified(tunnelDocument(current.relay, session.chinaDirect, candidates, session.killSwitch,
                                                  session.mode, session.options, current.entry),
                                   current.relay, attempt);
        if (!self || outcome.kind != AttemptOutcome::Kind::failed)
            co_return std::nullopt;
        failure = std::move(outcome);
        if (failure->code == "need_admin" || failure->code == "tun_busy")
            break;
    }
    if (cancelled())
        co_return std::nullopt;
    co_return failure;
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

    // From here on the host may hold the machine blocked, whatever becomes of this window.
    if (m_session && m_session->killSwitch)
        setGuardHeld(true);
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
    m_recovering = false;
    emitStatus(status(VpnPhase::connected));
    watchTraffic();
    startHealthCheck(relay.id);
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

QCoro::Task<> SingBoxEngine::invokeStop(bool holdGuard, QStringList openings)
{
    QPointer<SingBoxEngine> self(this);
    // The host keeps the machine blocked through this stop when the user still wants the tunnel
    // with the kill switch on; a plain stop lets the guard go.
    EncodableValue arguments;
    if (holdGuard) {
        EncodableMap map{{EncodableValue("guard"), EncodableValue("blocked")}};
        if (!openings.isEmpty()) {
            channel::EncodableList addresses;
            for (const QString &address : openings)
                addresses.emplace_back(address.toStdString());
            map.emplace(EncodableValue("open"), EncodableValue(std::move(addresses)));
        }
        arguments = std::move(map);
    }
    const std::optional<channel::MethodReply> reply =
        co_await ChannelCall(m_method, "stop", std::move(arguments), m_settings.stopLimit);
    if (self && reply && reply->kind == channel::MethodReply::Kind::Success)
        setGuardHeld(holdGuard);
}

QCoro::Task<> SingBoxEngine::dropIfCancelled(int startEpoch)
{
    if (startEpoch == m_epoch && m_wantUp)
        co_return;
    QPointer<SingBoxEngine> self(this);
    co_await invokeStop(false);
    if (self && m_lastStatus.phase != VpnPhase::disconnected)
        emitStatus(status(VpnPhase::disconnected));
}

void SingBoxEngine::forgetSession()
{
    ++m_epoch;
    m_wantUp = false;
    m_verified = false;
    m_recovering = false;
    stopHealthCheck();
    stopPortalWatch();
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
    co_await invokeStop(false);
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
    case VpnPhase::error:
        // A failed start while a dropped tunnel is brought back is one step of that, not its end.
        if (m_recovering)
            return;
        break;
    case VpnPhase::disconnected:
        // The core stops between two candidates: not the end of the connect.
        if (m_wantUp && m_lastStatus.phase == VpnPhase::connecting)
            return;
        // The stop after a failure the engine has shown: the failure stays on show.
        if (!m_wantUp && m_lastStatus.phase == VpnPhase::error)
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
    // While a dropped tunnel is brought back, every step of it reads as reconnecting.
    if (m_recovering && next.phase == VpnPhase::connecting && next.stage != VpnStage::waitingForNetwork &&
        next.stage != VpnStage::signInRequired)
        next.stage = VpnStage::reconnecting;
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
    tunnelLost(std::nullopt);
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
