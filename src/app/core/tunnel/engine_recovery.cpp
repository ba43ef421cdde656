// The engine's side of a tunnel that drops: bringing it back (core gone, relay dead, network back,
// resume), the health check that notices a dead relay, and the kill switch's block that outlives a
// failure. Members of SingBoxEngine; the connect itself is in sing_box_engine.cpp.
#include "app/core/tunnel/sing_box_engine.h"

#include "app/core/tunnel/channel_call.h"
#include "app/core/tunnel/portal_check.h"

#include <QDateTime>
#include <QPointer>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace zarn {

using namespace std::chrono_literals;
using channel::EncodableMap;
using channel::EncodableValue;

QCoro::Task<bool> SingBoxEngine::giveUp(AttemptOutcome failure, int startEpoch)
{
    QPointer<SingBoxEngine> self(this);
    const bool holdGuard = m_session && m_session->killSwitch;
    // The core of the last attempt goes; with the kill switch on the machine stays off the open
    // network until the user disconnects, turns the kill switch off or quits.
    co_await invokeStop(holdGuard);
    // A user who disconnected while the core was being stopped ends on disconnected, not error.
    if (!self || startEpoch != m_epoch || !m_wantUp)
        co_return false;
    const std::string code = failure.code.empty() ? "tunnel" : failure.code;
    m_recovering = false;
    stopHealthCheck();
    stopPortalWatch();
    emitStatus(status(VpnPhase::error, std::nullopt, code));
    m_wantUp = false;
    co_return true;
}

QCoro::Task<> SingBoxEngine::recover(std::optional<std::string> deadRelay, bool atOnce)
{
    QPointer<SingBoxEngine> self(this);
    if (!m_session || !m_wantUp)
        co_return;
    // Bumping the attempt sets anything still pending of the tunnel that dropped aside.
    const int attempt = ++m_attempt;
    const int startEpoch = m_epoch;
    auto cancelled = [&] { return !self || attempt != m_attempt || startEpoch != m_epoch || !m_wantUp; };
    m_verified = false;
    m_recovering = true;
    stopTrafficWatch();
    stopHealthCheck();
    stopPortalWatch();
    emitStatus(status(VpnPhase::connecting, VpnStage::reconnecting));

    std::chrono::milliseconds wait = m_settings.firstRetry;
    std::optional<AttemptOutcome> failure;
    for (int round = 0; round < m_settings.maxRecoveries; ++round) {
        if (!m_online) {
            // Nothing to reach: wait for the network (networkChanged) instead of failing in a loop.
            co_await invokeStop(m_session->killSwitch);
            if (!cancelled())
                emitStatus(status(VpnPhase::connecting, VpnStage::waitingForNetwork));
            co_return;
        }
        // A relay that went dead is left at once for the next one, and a network that came back is
        // used at once; a core that died gets a moment.
        if (round > 0 || !(deadRelay || atOnce)) {
            co_await QCoro::sleepFor(wait);
            if (cancelled())
                co_return;
            wait = std::min(wait * 2, m_settings.maxRetry);
        }
        if (!m_autoReconnect)
            break;
        emitStatus(status(VpnPhase::connecting, VpnStage::reconnecting));
        // Named: see `last` below.
        const std::optional<std::string> after = round == 0 ? deadRelay : std::nullopt;
        failure = co_await walk(attempt, after);
        if (cancelled())
            co_return;
        if (!failure) {
            m_recovering = false;
            co_return;
        }
        if (failure->code == "need_admin" || failure->code == "tun_busy" || failure->code == "no_plugin")
            break;
        // No relay answered: perhaps the network wants a sign-in first.
        if (failure->code == "unreachable") {
            const bool portal = co_await lookForPortal(attempt);
            if (cancelled() || portal)
                co_return;
        }
    }
    // A named value: this compiler mishandles a temporary made inside an awaited call's arguments.
    const AttemptOutcome last =
        failure.value_or(AttemptOutcome{AttemptOutcome::Kind::failed, "tunnel", "The tunnel dropped."});
    co_await giveUp(last, startEpoch);
}

void SingBoxEngine::tunnelLost(std::optional<std::string> deadRelay, bool atOnce)
{
    if (!m_wantUp)
        return;
    if (m_autoReconnect && m_online) {
        recover(std::move(deadRelay), atOnce);
        return;
    }
    if (!m_online) {
        m_verified = false;
        m_recovering = true;
        stopTrafficWatch();
        stopHealthCheck();
        stopPortalWatch();
        ++m_attempt;
        invokeStop(m_session && m_session->killSwitch);
        emitStatus(status(VpnPhase::connecting, VpnStage::waitingForNetwork));
        return;
    }
    // It stays down and says why; the guard follows the kill switch.
    const bool holdGuard = m_session && m_session->killSwitch;
    endSession(status(VpnPhase::error, std::nullopt, "tunnel"));
    invokeStop(holdGuard);
}

void SingBoxEngine::setAutoReconnect(bool on)
{
    m_autoReconnect = on;
}

void SingBoxEngine::networkChanged(bool online)
{
    if (online == m_online)
        return;
    m_online = online;
    if (!m_wantUp || !m_session)
        return;
    if (!online) {
        // The relay's connections die with the link: say so now rather than when the checks fail.
        if (m_lastStatus.phase == VpnPhase::connected || m_recovering)
            tunnelLost(std::nullopt);
        return;
    }
    if (m_lastStatus.stage == VpnStage::waitingForNetwork) {
        if (m_autoReconnect) {
            recover(std::nullopt, true);
        } else {
            const bool holdGuard = m_session->killSwitch;
            endSession(status(VpnPhase::error, std::nullopt, "tunnel"));
            invokeStop(holdGuard);
        }
    }
}

void SingBoxEngine::resumed()
{
    // After sleep the relay has long forgotten the tunnel's connections: start it again at once.
    if (m_wantUp && m_session && (m_verified || m_recovering))
        tunnelLost(std::nullopt, true);
}

QCoro::Task<> SingBoxEngine::releaseGuard()
{
    if (m_wantUp)
        co_return;
    bind();
    QPointer<SingBoxEngine> self(this);
    // "release": unlike a plain stop, worth starting the tunnel helper for (Linux) when none runs.
    EncodableValue arguments = EncodableMap{{EncodableValue("guard"), EncodableValue("release")}};
    const std::optional<channel::MethodReply> reply =
        co_await ChannelCall(m_method, "stop", std::move(arguments), m_settings.stopLimit);
    if (self && !m_wantUp && reply && reply->kind == channel::MethodReply::Kind::Success) {
        // Said even when this run never held it: the block may be an earlier run's.
        m_guardHeld = false;
        emit guardHeldChanged(false);
    }
}

void SingBoxEngine::setGuardHeld(bool held)
{
    if (std::exchange(m_guardHeld, held) != held)
        emit guardHeldChanged(held);
}

void SingBoxEngine::startHealthCheck(std::string relayId)
{
    stopHealthCheck();
    m_healthFailures = 0;
    m_healthBytes = 0;
    m_healthStamp = {QDateTime::currentMSecsSinceEpoch(), std::chrono::steady_clock::now()};
    m_healthTimer = std::make_unique<QTimer>();
    m_healthTimer->setInterval(m_settings.healthInterval);
    QObject::connect(m_healthTimer.get(), &QTimer::timeout, this,
                     [this, relayId = std::move(relayId), watch = m_watch] { checkHealth(relayId, watch); });
    m_healthTimer->start();
}

void SingBoxEngine::stopHealthCheck()
{
    m_healthTimer.reset();
}

QCoro::Task<> SingBoxEngine::checkHealth(std::string relayId, int watch)
{
    QPointer<SingBoxEngine> self(this);
    if (watch != m_watch || !m_verified)
        co_return;
    // The steady clock stops while the machine sleeps and the wall clock does not: a gap between
    // them is a resume that no signal reported.
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const auto steady = std::chrono::steady_clock::now();
    const auto gap = std::chrono::milliseconds(wall - m_healthStamp.wall) -
                     std::chrono::duration_cast<std::chrono::milliseconds>(steady - m_healthStamp.steady);
    m_healthStamp = {wall, steady};
    if (gap > m_settings.clockJump) {
        resumed();
        co_return;
    }
    // Bytes that came down since the last look prove the relay alive without asking it.
    const std::int64_t down = m_meter.downTotal();
    const bool flowing = down != m_healthBytes;
    m_healthBytes = down;
    const std::shared_ptr<ControllerClient> client = m_controller;
    if (flowing || !client || m_healthBusy) {
        if (flowing)
            m_healthFailures = 0;
        co_return;
    }
    m_healthBusy = true;
    const std::optional<int> delay = co_await client->delay(QStringLiteral("proxy"), 2500, 2s, 4s);
    if (!self)
        co_return;
    m_healthBusy = false;
    if (watch != m_watch || !m_verified)
        co_return;
    if (delay && *delay > 0) {
        m_healthFailures = 0;
        co_return;
    }
    if (++m_healthFailures < m_settings.healthFailures)
        co_return;
    // A core that no longer answers its own controller is started again on the same relay; a relay
    // that no longer answers the core is left for the next one.
    const bool coreAnswers = co_await client->answers(m_settings.tunnelCheckLimit);
    if (!self || watch != m_watch || !m_verified)
        co_return;
    if (!coreAnswers) {
        tunnelLost(std::nullopt);
        co_return;
    }
    // The relay went silent: a network that started to hold traffic for a sign-in page is told
    // apart from a dead relay before the next one is tried.
    if (m_autoReconnect && m_online) {
        const int attempt = ++m_attempt;
        m_verified = false;
        m_recovering = true;
        stopTrafficWatch();
        stopHealthCheck();
        emitStatus(status(VpnPhase::connecting, VpnStage::reconnecting));
        const bool portal = co_await lookForPortal(attempt);
        if (!self || portal || attempt != m_attempt || !m_wantUp)
            co_return;
        recover(relayId, false);
        co_return;
    }
    tunnelLost(relayId);
}

QCoro::Task<bool> SingBoxEngine::lookForPortal(int attempt)
{
    QPointer<SingBoxEngine> self(this);
    auto cancelled = [&] { return !self || attempt != m_attempt || !m_wantUp || !m_session; };
    if (cancelled())
        co_return false;
    const bool killSwitch = m_session->killSwitch;
    m_recovering = true;
    // The core goes first: its routes would carry the check into the tunnel. The block stays.
    co_await invokeStop(killSwitch);
    if (cancelled())
        co_return false;
    const QUrl check = portalCheckUrl();
    QStringList addresses = co_await lookUpAddresses(check.host(), m_settings.portalCheckLimit);
    if (cancelled() || addresses.isEmpty())
        co_return false;
    // With the kill switch on, the block lets the check through to its host, and to nothing else.
    if (killSwitch) {
        co_await invokeStop(true, addresses);
        if (cancelled())
            co_return false;
    }
    if (!m_portalNetwork)
        m_portalNetwork = std::make_unique<QNetworkAccessManager>();
    const PortalFinding finding = co_await checkForPortal(*m_portalNetwork, check, m_settings.portalCheckLimit);
    if (cancelled())
        co_return false;
    if (finding.kind != PortalFinding::Kind::portal) {
        m_portalNetwork.reset();
        co_return false;
    }
    m_signInPage = finding.signInPage;
    m_portalOpenings = addresses;
    m_verified = false;
    emitStatus(status(VpnPhase::connecting, VpnStage::signInRequired));
    m_portalTimer = std::make_unique<QTimer>();
    m_portalTimer->setInterval(m_settings.portalRecheck);
    QObject::connect(m_portalTimer.get(), &QTimer::timeout, this, [this, attempt] { recheckPortal(attempt); });
    m_portalTimer->start();
    co_return true;
}

QCoro::Task<> SingBoxEngine::recheckPortal(int attempt)
{
    QPointer<SingBoxEngine> self(this);
    if (m_portalBusy || !m_portalNetwork || attempt != m_attempt || !m_wantUp)
        co_return;
    m_portalBusy = true;
    const QUrl check = portalCheckUrl();
    const PortalFinding finding = co_await checkForPortal(*m_portalNetwork, check, m_settings.portalCheckLimit);
    if (!self)
        co_return;
    m_portalBusy = false;
    if (attempt != m_attempt || !m_wantUp || !m_portalTimer)
        co_return;
    // Still held, or nothing answered (the check's host may have moved): look again later.
    if (finding.kind != PortalFinding::Kind::open) {
        if (finding.kind == PortalFinding::Kind::portal)
            m_signInPage = finding.signInPage;
        co_return;
    }
    // The network lets traffic through: the tunnel comes back by itself, and the openings close
    // with the next start.
    stopPortalWatch();
    if (m_autoReconnect)
        recover(std::nullopt, true);
    else
        tunnelLost(std::nullopt);
}

void SingBoxEngine::stopPortalWatch()
{
    m_portalTimer.reset();
    m_portalNetwork.reset();
    m_portalBusy = false;
    m_signInPage.clear();
    m_portalOpenings.clear();
}

QCoro::Task<bool> SingBoxEngine::allowSignInPage()
{
    QPointer<SingBoxEngine> self(this);
    if (!m_portalTimer || m_signInPage.isEmpty() || !m_session)
        co_return false;
    const int attempt = m_attempt;
    const QUrl page = m_signInPage;
    if (m_session->killSwitch) {
        const QStringList pageAddresses = co_await lookUpAddresses(page.host(), m_settings.portalCheckLimit);
        if (!self || attempt != m_attempt || !m_portalTimer)
            co_return false;
        QStringList openings = m_portalOpenings + pageAddresses;
        openings.removeDuplicates();
        if (openings != m_portalOpenings) {
            co_await invokeStop(true, openings);
            if (!self || attempt != m_attempt || !m_portalTimer)
                co_return false;
            m_portalOpenings = openings;
        }
    }
    co_return true;
}

} // namespace zarn
