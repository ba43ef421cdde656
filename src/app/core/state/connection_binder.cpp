/*
 * Listens to the context's catalogue, status, traffic and location cells and writes latencies back
 * into it. Ping requests go through pingFleet, which keeps the current job in the shared context,
 * while runFleetJob measures in up to two passes and updates pingMap as answers arrive. When a
 * tunnel comes up, onStatus opens a pin marked as measuring; the first usable traffic figure or
 * the pin timer then closes it through lockSessionPing. Coroutines may resume after the binder is
 * gone, so they check a QPointer after a wait before touching members.
 */
#include "app/core/state/connection_binder.h"

#include "app/core/tunnel/tunnel_actions.h"

#include <QScopeGuard>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <set>

namespace zarn {

namespace {

bool measured(const PingMap &pings, const std::string &id)
{
    const auto it = pings.find(id);
    return it != pings.end() && it->second >= kMinMeasuredPingMs;
}

} // namespace

ConnectionBinder::ConnectionBinder(AppContext &context, QObject *parent) : ConnectionBinder(context, Timing{}, parent) {}

ConnectionBinder::ConnectionBinder(AppContext &context, Timing timing, QObject *parent)
    : QObject(parent), m_context(context), m_timing(timing)
{
    m_fleetTimer.setInterval(m_timing.fleetInterval);
    connect(&m_fleetTimer, &QTimer::timeout, this, [this] { pingFleet(); });
    m_fleetTimer.start();
    m_pinTimer.setSingleShot(true);
    // Seeds the comparison in onLocation, so a first notice with the same id is not taken for a
    // move.
    m_lastLocationId = m_context.locationInUse().value().id;

    connect(&m_context.vpnConfig(), &CellBase::changed, this, &ConnectionBinder::onCatalogue);
    connect(&m_context.vpnStatus(), &CellBase::changed, this, &ConnectionBinder::onStatus);
    connect(&m_context.traffic(), &CellBase::changed, this, &ConnectionBinder::onTraffic);
    connect(&m_context.locationInUse(), &CellBase::changed, this, &ConnectionBinder::onLocation);
}

ConnectionBinder::~ConnectionBinder() = default;

void ConnectionBinder::start()
{
    pingFleet(true);
    onCatalogue();
}

QCoro::Task<> ConnectionBinder::pingFleet(bool improve)
{
    QPointer<ConnectionBinder> self(this);
    // Holding the job by shared_ptr keeps it valid during the wait, even if the context's pointer
    // is replaced meanwhile. When several improve requests wait on one plain job, the first to
    // resume starts the improve job and the others join it.
    const std::shared_ptr<FleetJob> running = m_context.fleetJob;
    if (running && !running->done) {
        co_await running->finished();
        // An improve request must not be satisfied by a plain run that was already under way.
        if (self && improve && !running->improve)
            co_await pingFleet(true);
        co_return;
    }
    const auto job = std::make_shared<FleetJob>(improve);
    m_context.fleetJob = job;
    try {
        co_await runFleetJob(improve);
    } catch (...) {
    }
    // Reached after a failure too, because the catch above swallows it; otherwise joined callers
    // would wait forever.
    job->complete();
}

QCoro::Task<> ConnectionBinder::runFleetJob(bool improve)
{
    QPointer<ConnectionBinder> self(this);
    // The job may outlive the binder (the probe keeps running); the context normally outlives both.
    QPointer<AppContext> alive(&m_context);
    AppContext &context = m_context;
    const std::chrono::milliseconds passPause = m_timing.passPause;
    const std::optional<VpnStatus> &status = context.vpnStatus().value();
    if (status && status->phase == VpnPhase::connecting)
        co_return;
    // Taken once, before the first wait, and kept for both passes even if the phase changes
    // meanwhile.
    const bool connected = status && status->phase == VpnPhase::connected;

    std::optional<VpnConfig> catalogue = co_await context.awaitCatalogue(m_timing.catalogueWait);
    if (!self || !catalogue || catalogue->servers.empty())
        co_return;
    // While connected, an improve request shrinks to a plain run that probes just the servers
    // without a measured latency.
    const bool improveNow = improve && !connected;
    const PingMap snapshot = context.pingMap().value();
    // The catalogue's relays are shared, not copied; the job orders pointers into them.
    const RelayList relays = catalogue->servers;
    catalogue.reset();
    std::vector<const RelayServer *> targets;
    for (const RelayServer &s : relays) {
        if (improveNow || !measured(snapshot, s.id))
            targets.push_back(&s);
    }
    if (targets.empty())
        co_return;
    const std::optional<std::string> selected = context.selectedServerId().value();
    // Moves the selected server to the front and leaves the others in catalogue order: A, B, C
    // with C selected becomes C, A, B.
    std::stable_partition(targets.begin(), targets.end(),
                          [&](const RelayServer *s) { return selected && s->id == *selected; });

    context.pinging().set(true);
    // However the job ends (the binder gone, an exception), the flag does not stay up.
    const auto lower = qScopeGuard([alive] {
        if (alive)
            alive->pinging().set(false);
    });
    std::set<std::string> seen; // servers that already reported in this job
    for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0) {
            co_await QCoro::sleepFor(passPause);
            if (!self || !alive)
                co_return;
        }
        std::vector<const RelayServer *> chosen;
        for (const RelayServer *s : targets) {
            // An improve run probes every target in the first pass; the second pass retries those
            // still unmeasured in the live map. A server with an older value that stays silent in
            // the first pass is therefore not retried.
            if ((improveNow && pass == 0) || !measured(context.pingMap().value(), s->id))
                chosen.push_back(s);
        }
        if (chosen.empty())
            break;
        // Every relay in the catalogue's order: the shared list itself; otherwise a list of this
        // pass's own.
        const bool whole = chosen.size() == relays.size() &&
                           std::equal(chosen.begin(), chosen.end(), relays.begin(),
                                      [](const RelayServer *a, const RelayServer &b) { return a == &b; });
        // The order C, A, B differs from the catalogue's A, B, C, so that pass gets its own copies
        // even though no server is left out.
        RelayList passTargets = relays;
        if (!whole) {
            std::vector<RelayServer> own;
            own.reserve(chosen.size());
            for (const RelayServer *s : chosen)
                own.push_back(*s);
            passTargets = RelayList(std::move(own));
        }
        auto onPing = [alive, &seen, improveNow](const std::string &id, int ms) {
            if (!alive || ms < kMinMeasuredPingMs)
                return;
            PingMap pings = alive->pingMap().value();
            const auto it = pings.find(id);
            const int old = it == pings.end() ? -1 : it->second;
            const bool firstInJob = seen.insert(id).second;
            int next = ms;
            // The first answer in an improve run replaces the old value, even with a worse one;
            // later answers can just lower it. With 80 stored, 120 is written, then 95 replaces it
            // and 110 changes nothing. In a plain run 120 would leave the 80 in place.
            if (!(improveNow && firstInJob) && old >= kMinMeasuredPingMs)
                next = std::min(ms, old);
            if (next == old)
                return;
            pings[id] = next;
            alive->pingMap().set(std::move(pings));
        };
        auto onStats = [alive](const std::string &id, int samples, int failed) {
            if (!alive)
                return;
            ProbeStatsMap stats = alive->probeStats().value();
            stats[id] = ProbeStat{failed, samples};
            alive->probeStats().set(std::move(stats));
        };
        co_await context.latencyProbe().probeFleet(std::move(passTargets), onPing, onStats,
                                                   tunnelOptions(context.settings()), !connected);
        // Must come before the next pass or the save, since both use the context by reference.
        if (!self || !alive)
            co_return;
    }
    try {
        co_await writeCachedPings(context.preferences(), context.pingMap().value());
    } catch (...) {
    }
}

void ConnectionBinder::onCatalogue()
{
    const auto &value = m_context.vpnConfig().value();
    const bool hasServers = value && *value && !(*value)->servers.empty();
    if (hasServers) {
        std::string ids;
        for (const RelayServer &s : (*value)->servers)
            ids += (ids.empty() ? "" : ",") + s.id;
        // Compares the ids joined in order, so "a,b" turning into "b,a" starts a run, while new
        // details under the same ids do not.
        if (ids != m_lastServerIds) {
            m_lastServerIds = ids;
            pingFleet(true);
        }
    }
    if (m_autoConnectTried || m_context.userStopped)
        return;
    if (m_context.settings().autoConnect() && hasServers) {
        // Set before connecting, so further catalogue changes cannot start a second attempt.
        // Without servers or with the setting off, the attempt is not used up and a later change
        // checks again.
        m_autoConnectTried = true;
        tryConnect();
    }
}

void ConnectionBinder::tryConnect()
{
    if (m_context.userStopped)
        return;
    // The context is passed as a parameter because a capture would live in the lambda object,
    // which is destroyed when tryConnect returns while the coroutine may still be suspended.
    auto attempt = [](AppContext &context) -> QCoro::Task<> {
        try {
            co_await startZarnTunnel(context);
        } catch (...) {
            // Visible through the published status; the binder does not retry.
        }
    };
    attempt(m_context);
}

void ConnectionBinder::onStatus()
{
    const VpnPhase previous = m_lastPhase;
    const std::optional<VpnStatus> &status = m_context.vpnStatus().value();
    const VpnPhase next = status ? status->phase : VpnPhase::disconnected;
    m_lastPhase = next;

    // The flag is set by userStopTunnel and cleared here, so one stop causes one new measurement.
    // A tunnel that drops by itself skips this branch and keeps its pin.
    if (next == VpnPhase::disconnected && m_context.repingAfterStop) {
        m_context.repingAfterStop = false;
        m_pinTimer.stop();
        m_context.pinnedPing().set(std::nullopt);
        pingFleet(true);
        return;
    }
    if (next != VpnPhase::connected || previous == VpnPhase::connected)
        return;
    pingFleet();
    // The location the tunnel is on, which a smart connect or a failover may have chosen: its latency
    // is the one measured through the tunnel.
    const ServerNode location = m_context.locationInUse().value();
    if (location.id.empty())
        return;
    const std::optional<PinnedPing> &pinned = m_context.pinnedPing().value();
    // A pin already settled for this location survives a reconnect, so the shown latency stays
    // steady.
    if (pinned && pinned->serverId == location.id && !pinned->measuring)
        return;
    m_context.pinnedPing().set(PinnedPing{location.id, -1, true});
    // Removes the handler from an earlier connect; without this the handlers would pile up, each
    // with its own captured id.
    m_pinTimer.disconnect();
    connect(&m_pinTimer, &QTimer::timeout, this, [this, id = location.id] {
        // No usable traffic figure came in time, so the location's own pingMs is locked instead,
        // provided the location is still the same.
        const ServerNode now = m_context.locationInUse().value();
        if (now.id == id)
            lockSessionPing(id, now.pingMs);
    });
    m_pinTimer.start(m_timing.pinLimit);
}

void ConnectionBinder::onTraffic()
{
    const std::optional<TrafficStats> &figure = m_context.traffic().value();
    const std::optional<VpnStatus> &status = m_context.vpnStatus().value();
    if (!figure || figure->latencyMs < kMinMeasuredPingMs || !status || status->phase != VpnPhase::connected)
        return;
    const ServerNode location = m_context.locationInUse().value();
    const std::optional<PinnedPing> &pinned = m_context.pinnedPing().value();
    if (location.id.empty() || !pinned || pinned->serverId != location.id || !pinned->measuring)
        return;
    int value = figure->latencyMs;
    // Takes the lower usable figure: traffic 90 with location 70 gives 70, but a location value
    // below the minimum is ignored and 90 stays.
    if (location.pingMs >= kMinMeasuredPingMs && location.pingMs < value)
        value = location.pingMs;
    m_pinTimer.stop();
    lockSessionPing(location.id, value);
    PingMap pings = m_context.pingMap().value();
    const auto it = pings.find(location.id);
    // The map keeps its lower value, so a stored 60 stays 60 even when the session is pinned at
    // 70.
    pings[location.id] = it != pings.end() && it->second >= kMinMeasuredPingMs ? std::min(value, it->second) : value;
    m_context.pingMap().set(std::move(pings));
}

void ConnectionBinder::onLocation()
{
    // A new selection while a tunnel runs changes nothing here: the tunnel stays where it is.
    const std::string id = m_context.locationInUse().value().id;
    // Changes that leave the id alone, such as a new pingMs, must not clear the pin.
    if (id == m_lastLocationId)
        return;
    m_lastLocationId = id;
    const std::optional<PinnedPing> &pinned = m_context.pinnedPing().value();
    if (pinned && pinned->serverId != id) {
        m_pinTimer.stop();
        m_context.pinnedPing().set(std::nullopt);
    }
}

void ConnectionBinder::lockSessionPing(const std::string &serverId, int ms)
{
    const std::optional<PinnedPing> &pinned = m_context.pinnedPing().value();
    // A settled pin no longer matches, so whichever of traffic and timer comes first decides the
    // value.
    if (pinned && pinned->serverId == serverId && pinned->measuring)
        m_context.pinnedPing().set(PinnedPing{serverId, ms, false});
}

} // namespace zarn
