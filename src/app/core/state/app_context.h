#pragma once

#include "app/core/api/api_base_url.h"
#include "app/core/auth/auth_controller.h"
#include "app/core/probe/latency_probe.h"
#include "app/core/probe/ping_display.h"
#include "app/core/settings/settings_controller.h"
#include "app/core/state/cell.h"
#include "app/core/state/config_cache.h"
#include "app/core/tunnel/sing_box_engine.h"
#include "channel/binary_messenger.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// One fleet ping job that several callers may wait for.
struct FleetJob {
    explicit FleetJob(bool improve) : improve(improve) {}
    const bool improve;
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Marks the job done and resumes everyone waiting, in the order they came.
    void complete();

    // `co_await job.finished()` completes when the job has (at once when it already has).
    struct Awaiter {
        FleetJob &job;
        bool await_ready() const noexcept { return job.done; }
        void await_suspend(std::coroutine_handle<> waiter) { job.waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Awaiter finished() { return Awaiter{*this}; }
};

struct ProbeStat {
    int failed = 0;
    int samples = 0;
    bool operator==(const ProbeStat &) const = default;
};
using ProbeStatsMap = std::map<std::string, ProbeStat>;

// The one owner of the application's shared state: the stores, both controllers, every cell, the
// tunnel engine, the latency probe and the few process-wide flags. Created by the entry point and
// passed to whatever needs it; there is no other global state.
class AppContext : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QString apiBaseUrl = defaultApiBaseUrl();
        AuthController::Restore restore = AuthController::Restore::atCreation;
        // How long a connect waits for a catalogue fetch that is under way.
        std::chrono::milliseconds catalogueWait{8000};
        SingBoxEngine::Settings engine = SingBoxEngine::defaultSettings();
        SingBoxLocator core;
        LatencyProbeSettings probe;
    };

    AppContext(PreferenceStore &preferences, ProtectedStore &secrets, channel::BinaryMessenger &messenger,
               Settings settings, QObject *parent = nullptr);
    ~AppContext() override;

    PreferenceStore &preferences() { return m_preferences; }
    ProtectedStore &secrets() { return m_secrets; }
    AuthController &auth() { return *m_auth; }
    SettingsController &settings() { return *m_settings; }
    SingBoxEngine &vpnEngine() { return *m_engine; }
    LatencyProbe &latencyProbe() { return m_probe; }

    // The fetched catalogue (or the cached one when a fetch fails); none while signed out.
    AsyncCell<std::optional<VpnConfig>> &vpnConfig() { return *m_vpnConfig; }
    AsyncCell<std::optional<VpnConfig>> &cachedConfig() { return *m_cachedConfig; }
    Cell<std::optional<std::string>> &configError() { return m_configError; }
    DerivedCell<std::vector<ServerNode>> &servers() { return *m_servers; }
    Cell<PingMap> &pingMap() { return m_pingMap; }
    Cell<ProbeStatsMap> &probeStats() { return m_probeStats; }
    DerivedCell<std::optional<std::string>> &selectedServerId() { return *m_selectedServerId; }
    DerivedCell<ServerNode> &selectedServer() { return *m_selectedServer; }
    // The location in use: the one the tunnel is on while a tunnel runs or comes up (the smart choice,
    // or where failover took it), else the selection, where the next connect goes. What names the
    // connected location reads this; the selection stays the selection.
    DerivedCell<ServerNode> &locationInUse() { return *m_locationInUse; }
    Cell<bool> &pinging() { return m_pinging; }
    Cell<std::optional<PinnedPing>> &pinnedPing() { return m_pinnedPing; }
    // Nothing until the engine's first event: readers take that as disconnected / the empty figure.
    Cell<std::optional<VpnStatus>> &vpnStatus() { return m_vpnStatus; }
    Cell<std::optional<TrafficStats>> &traffic() { return m_traffic; }

    // What the locations show: the fetched catalogue, or else the cached one.
    std::optional<VpnConfig> currentCatalogue() const;

    // The catalogue cell's own value (what the engine connects with). When it has none while a fetch
    // is under way or the saved session is being confirmed, waits for that fetch, at most `limit`.
    QCoro::Task<std::optional<VpnConfig>> awaitCatalogue(std::chrono::milliseconds limit);
    std::chrono::milliseconds catalogueWait() const { return m_catalogueWait; }

    // The user turned the tunnel off (no automatic connect may follow); a user stop is under way.
    bool userStopped = false;
    bool repingAfterStop = false;

    // The latest fleet ping job: at most one runs at a time.
    std::shared_ptr<FleetJob> fleetJob;

private:
    QCoro::Task<std::optional<VpnConfig>> fetchCatalogue();

    PreferenceStore &m_preferences;
    ProtectedStore &m_secrets;
    std::chrono::milliseconds m_catalogueWait;
    int m_catalogueRun = 0; // bumped by every fetch; an overtaken one writes nothing
    int m_cacheWrites = 0;  // writes of the cached catalogue by fetches
    int m_cacheReadAt = -1; // m_cacheWrites when the cache cell last read the file
    std::unique_ptr<AuthController> m_auth;
    std::unique_ptr<SettingsController> m_settings;
    Cell<int> m_authRevision{0};
    Cell<int> m_settingsRevision{0};
    Cell<std::optional<std::string>> m_configError;
    std::unique_ptr<AsyncCell<std::optional<VpnConfig>>> m_cachedConfig;
    std::unique_ptr<AsyncCell<std::optional<VpnConfig>>> m_vpnConfig;
    Cell<PingMap> m_pingMap;
    Cell<ProbeStatsMap> m_probeStats;
    std::unique_ptr<DerivedCell<std::vector<ServerNode>>> m_servers;
    std::unique_ptr<DerivedCell<std::optional<std::string>>> m_selectedServerId;
    std::unique_ptr<DerivedCell<ServerNode>> m_selectedServer;
    Cell<std::optional<ServerNode>> m_tunnelNode; // the engine's relay as of its last status
    std::unique_ptr<DerivedCell<ServerNode>> m_locationInUse;
    Cell<bool> m_pinging{false};
    Cell<std::optional<PinnedPing>> m_pinnedPing;
    std::unique_ptr<SingBoxEngine> m_engine;
    Cell<std::optional<VpnStatus>> m_vpnStatus;
    Cell<std::optional<TrafficStats>> m_traffic;
    LatencyProbe m_probe;
};

} // namespace zarn
