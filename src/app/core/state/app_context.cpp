#include "app/core/state/app_context.h"

#include "app/core/prefs/cache_keys.h"

#include "app/core/api/api_exception.h"

namespace zarn {

namespace {

// How long a fetch waits for the cache cell's read before it reads the file itself: as long as a
// keyring that asks the user to unlock it may reasonably take.
constexpr std::chrono::minutes kCacheCellWait{2};

} // namespace

AppContext::AppContext(PreferenceStore &preferences, ProtectedStore &secrets, channel::BinaryMessenger &messenger,
                       Settings settings, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_secrets(secrets), m_catalogueWait(settings.catalogueWait),
      m_auth(std::make_unique<AuthController>(preferences, secrets, settings.apiBaseUrl, settings.restore)),
      m_settings(std::make_unique<SettingsController>(preferences)), m_pingMap(readCachedPings(preferences)),
      m_probe(settings.core, settings.probe)
{
    // The controllers are QObjects; their notifications drive the cells through two revision counters.
    connect(m_auth.get(), &AuthController::changed, this, [this] { m_authRevision.set(m_authRevision.value() + 1); });
    connect(m_settings.get(), &SettingsController::changed, this,
            [this] { m_settingsRevision.set(m_settingsRevision.value() + 1); });

    m_cachedConfig = std::make_unique<AsyncCell<std::optional<VpnConfig>>>(
        [this]() -> QCoro::Task<std::optional<VpnConfig>> {
            if (m_auth->step() != AuthStep::signedIn)
                co_return std::nullopt;
            QPointer<AppContext> self(this);
            const int writes = m_cacheWrites;
            std::optional<VpnConfig> cached = co_await readCachedConfig(m_preferences, m_secrets);
            if (self)
                m_cacheReadAt = writes;
            co_return cached;
        },
        std::initializer_list<const CellBase *>{&m_authRevision});
    m_vpnConfig = std::make_unique<AsyncCell<std::optional<VpnConfig>>>(
        [this] { return fetchCatalogue(); }, std::initializer_list<const CellBase *>{&m_authRevision});

    m_servers = std::make_unique<DerivedCell<std::vector<ServerNode>>>(
        [this] {
            std::vector<ServerNode> nodes;
            const std::optional<VpnConfig> config = currentCatalogue();
            if (!config)
                return nodes;
            const PingMap &pings = m_pingMap.value();
            const ProbeStatsMap &stats = m_probeStats.value();
            for (const RelayServer &server : config->servers) {
                const auto ping = pings.find(server.id);
                const auto stat = stats.find(server.id);
                nodes.push_back(ServerNode::fromServer(server, ping == pings.end() ? -1 : ping->second,
                                                       stat == stats.end() ? 0 : stat->second.samples,
                                                       stat == stats.end() ? 0 : stat->second.failed));
            }
            return nodes;
        },
        std::initializer_list<const CellBase *>{m_vpnConfig.get(), m_cachedConfig.get(), &m_pingMap, &m_probeStats});
    m_selectedServerId = std::make_unique<DerivedCell<std::optional<std::string>>>(
        [this]() -> std::optional<std::string> {
            if (const auto &id = m_settings->selectedServerId())
                return id->toStdString();
            return std::nullopt;
        },
        std::initializer_list<const CellBase *>{&m_settingsRevision});
    m_selectedServer = std::make_unique<DerivedCell<ServerNode>>(
        [this] {
            const std::vector<ServerNode> &nodes = m_servers->value();
            if (nodes.empty())
                return ServerNode::placeholder();
            const std::optional<std::string> &id = m_selectedServerId->value();
            const auto match = std::find_if(nodes.begin(), nodes.end(),
                                            [&](const ServerNode &n) { return id && n.id == *id; });
            return match != nodes.end() ? *match : nodes.front();
        },
        std::initializer_list<const CellBase *>{m_servers.get(), m_selectedServerId.get()});

    m_locationInUse = std::make_unique<DerivedCell<ServerNode>>(
        [this] {
            const std::optional<ServerNode> &tunnel = m_tunnelNode.value();
            if (!tunnel)
                return m_selectedServer->value();
            // The list's own record, with its measurements; a TCP twin stands for its base location.
            const std::vector<ServerNode> &nodes = m_servers->value();
            for (const std::string &id : {tunnel->id, RelayServer::locationId(tunnel->id)}) {
                const auto match = std::find_if(nodes.begin(), nodes.end(), [&](const ServerNode &n) { return n.id == id; });
                if (match != nodes.end())
                    return *match;
            }
            return *tunnel;
        },
        std::initializer_list<const CellBase *>{m_servers.get(), m_selectedServer.get(), &m_tunnelNode});

    m_engine = std::make_unique<SingBoxEngine>(messenger, settings.engine);
    // Every live catalogue reaches the engine; none and errors leave its catalogue as it was.
    auto pushCatalogue = [this] {
        if (const auto &value = m_vpnConfig->value(); value && *value)
            m_engine->setCatalogue(**value);
    };
    connect(m_vpnConfig.get(), &CellBase::changed, this, pushCatalogue);
    pushCatalogue();
    m_engine->listenStatus(this, [this](const VpnStatus &status) {
        // The relay first: whoever reads the status finds the location it is about.
        const std::optional<RelayServer> &relay = m_engine->tunnelRelay();
        m_tunnelNode.set(relay ? std::optional<ServerNode>(ServerNode::fromServer(*relay)) : std::nullopt);
        m_vpnStatus.set(status);
    });
    m_engine->listenTraffic(this, [this](const TrafficStats &figure) { m_traffic.set(figure); });
    // The engine follows the user's switch for bringing a dropped tunnel back, also while it runs. A
    // kill switch turned off lets go of a block that a failure left.
    auto pushSettings = [this] {
        m_engine->setAutoReconnect(m_settings->autoReconnect());
        if (!m_settings->killSwitch() && m_engine->guardHeld())
            m_engine->releaseGuard();
    };
    connect(m_settings.get(), &SettingsController::changed, this, pushSettings);
    pushSettings();
    // A block the last run left (its window died while the kill switch held) is let go now: the
    // user has not asked for a tunnel yet.
    connect(m_engine.get(), &SingBoxEngine::guardHeldChanged, this,
            [this](bool held) { m_preferences.setBool(QString::fromLatin1(kGuardHeldKey), held); });
    if (m_preferences.getBool(QString::fromLatin1(kGuardHeldKey)).value_or(false))
        m_engine->releaseGuard();
}

AppContext::~AppContext()
{
    m_engine->dispose();
}

void FleetJob::complete()
{
    done = true;
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        waiter.resume();
}

std::optional<VpnConfig> AppContext::currentCatalogue() const
{
    if (const auto &fetched = m_vpnConfig->value(); fetched && *fetched)
        return *fetched;
    if (const auto &cached = m_cachedConfig->value(); cached && *cached)
        return *cached;
    return std::nullopt;
}

QCoro::Task<std::optional<VpnConfig>> AppContext::awaitCatalogue(std::chrono::milliseconds limit)
{
    QPointer<AppContext> self(this);
    auto own = [this]() -> std::optional<VpnConfig> {
        const auto &value = m_vpnConfig->value();
        return value && *value ? *value : std::optional<VpnConfig>();
    };
    std::optional<VpnConfig> config = own();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Every step of a sign-in or a session check reruns the fetch, so the cell's changes are enough
    // to follow both.
    while (!config && (m_vpnConfig->isLoading() || m_auth->hydrating())) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        co_await CellChange(*m_vpnConfig, left);
        if (!self)
            co_return std::nullopt;
        config = own();
    }
    co_return config;
}

QCoro::Task<std::optional<VpnConfig>> AppContext::fetchCatalogue()
{
    QPointer<AppContext> self(this);
    const int run = ++m_catalogueRun;
    if (m_auth->step() != AuthStep::signedIn)
        co_return std::nullopt;
    // What arrives after a wait is written only while this run is the latest and its session still
    // stands: a late answer must not put a signed-out account's relay credentials back on disk, nor
    // an overtaken run's error over a newer one's result.
    const std::optional<QString> session = m_auth->api().token();
    auto current = [&] { return self && run == m_catalogueRun && m_auth->api().token() == session; };
    // The cache cell reads the file for the same change of session: its result stands in for a
    // second read and parse of the whole catalogue, unless a fetch has written the file since.
    co_await m_cachedConfig->settled(kCacheCellWait);
    if (!current())
        co_return std::nullopt;
    std::optional<VpnConfig> cached;
    if (!m_cachedConfig->isLoading() && m_cacheReadAt == m_cacheWrites) {
        if (const auto &value = m_cachedConfig->value(); value && *value)
            cached = *value;
    } else {
        cached = co_await readCachedConfig(m_preferences, m_secrets);
        if (!current())
            co_return std::nullopt;
    }
    try {
        co_await m_auth->ensureDevicePaired();
        if (!current())
            co_return std::nullopt;
        const Json envelope = co_await m_auth->api().getConfig();
        if (!current())
            co_return std::nullopt;
        // Parsed before it is cached: a malformed answer must not replace the last good catalogue.
        VpnConfig fetched = VpnConfig::fromEnvelope(envelope);
        ++m_cacheWrites;
        co_await writeCachedConfig(m_secrets, envelope);
        if (!current())
            co_return std::nullopt;
        m_configError.set(std::nullopt);
        // Usually the same relays as the cached catalogue: then both cells share one list of them.
        if (const auto &known = m_cachedConfig->value(); known && *known && **known == fetched)
            co_return **known;
        co_return fetched;
    } catch (const ApiException &failure) {
        if (!current())
            co_return std::nullopt;
        m_configError.set(cached ? std::nullopt : std::optional<std::string>(failure.code));
        co_return cached;
    } catch (...) {
        // Any other failure (a malformed catalogue included): the cache stands in, else the error shows.
        if (!cached)
            throw;
        co_return cached;
    }
}

} // namespace zarn
