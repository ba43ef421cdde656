#pragma once

#include "app/core/connect_mode.h"
#include "app/core/tunnel/controller_client.h"
#include "app/core/tunnel/session_meter.h"
#include "app/core/tunnel/traffic_stats.h"
#include "app/core/tunnel/tunnel_options.h"
#include "app/core/tunnel/vpn_status.h"
#include "app/core/vpn_config.h"
#include "channel/binary_messenger.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zarn {

// The application's owner of the tunnel: walks the candidate relays, has the host start the core
// for each, declares the tunnel connected only once the core's proxy carried a delay check, and
// watches its traffic. Talks to the host only over the tunnel channels and to the core only over its
// local controller. Everything runs on the UI thread; a running connect notices a disconnect through
// `wantUp` and `epoch`, checked after every wait.
class SingBoxEngine : public QObject {
    Q_OBJECT

public:
    struct Settings {
        ControllerEndpoint controller; // the tunnel core's controller (tests move it off 9090)
        std::filesystem::path executableDirectory; // rule-set files are looked up beside the program
        std::chrono::milliseconds startLimit{120000};
        std::chrono::milliseconds stopLimit{2000};
        std::chrono::milliseconds proxyDeadline{12000};
        std::chrono::milliseconds proxyStep{400};
        std::chrono::milliseconds trafficTick{1000};
        // How long the controller has to answer once its traffic feed ended, and the pause before a
        // feed that ended under a running core is opened again.
        std::chrono::milliseconds tunnelCheckLimit{1000};
        // While connected and nothing comes down, the relay is asked this often through the core; so
        // many misses in a row and the next candidate takes over. 4 s and 2 misses find a dead relay
        // within about 13 s, so that the next one carries the tunnel within 20 s; a tunnel in use is
        // never asked (its own bytes prove it alive).
        std::chrono::milliseconds healthInterval{4000};
        int healthFailures = 2;
        // A wall clock ahead of the steady clock by this much between two checks: the machine slept.
        // Far above what a busy machine delays a timer by.
        std::chrono::milliseconds clockJump{15000};
        // A tunnel that dropped is brought back after 1, 2, 4 … at most 30 s, this many times in all
        // (about a minute), before the error is shown and the engine stops trying.
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds maxRetry{30000};
        int maxRecoveries = 6;
        // The look for a network's sign-in page once every relay went silent: the check's limit (a
        // free network answers it in well under a second), and how often a page that was found is
        // looked at again, so that the tunnel comes back within seconds of the user passing it.
        std::chrono::milliseconds portalCheckLimit{3000};
        std::chrono::milliseconds portalRecheck{3000};
    };
    static Settings defaultSettings();

    explicit SingBoxEngine(channel::BinaryMessenger &messenger, Settings settings = defaultSettings(),
                           QObject *parent = nullptr);
    ~SingBoxEngine() override;

    // Completes when the tunnel is verified or the attempt was cancelled; throws TunnelFailure (the
    // last attempt's failure), EngineStateError ("no_endpoint") or NoPluginError.
    QCoro::Task<> connect(ServerNode node, bool chinaDirect, bool killSwitch, ConnectMode mode,
                          TunnelOptions options);
    // Always completes normally.
    QCoro::Task<> disconnect();

    // Whether a tunnel that dropped (its core gone, its relay dead, the network back, a resume from
    // sleep) is brought back without the user; with it off the engine stops and shows why.
    void setAutoReconnect(bool on);
    // The offline monitor's word: the machine has a way out (a default route) or has none.
    void networkChanged(bool online);
    // The machine woke from sleep.
    void resumed();

    // Whether the host was last told to keep the machine blocked (the kill switch's guard); the
    // program keeps this across runs, since a window that died leaves the block in place.
    bool guardHeld() const { return m_guardHeld; }
    // Lets a block go that nothing wants any more (left by an earlier run, or the kill switch turned
    // off after a failure); nothing while the user wants the tunnel.
    QCoro::Task<> releaseGuard();

    // While the tunnel waits for the user to pass the network's sign-in page (stage signInRequired):
    // where that page is.
    const QUrl &signInPage() const { return m_signInPage; }
    // The user's word to open the sign-in page. With the kill switch on, the block then lets any
    // program reach the page's host over HTTP and HTTPS (and nothing else) until the tunnel is back;
    // the caller opens the browser once this completes. False when there is no page to open.
    QCoro::Task<bool> allowSignInPage();

    // The latest live catalogue (fetched, or the cached one the catalogue falls back to).
    void setCatalogue(std::optional<VpnConfig> catalogue);

    // A new listener first receives the last status, then every later one, asynchronously and in order.
    QMetaObject::Connection listenStatus(QObject *context, std::function<void(const VpnStatus &)> listener);
    // Traffic figures from now on; no replay.
    QMetaObject::Connection listenTraffic(QObject *context, std::function<void(const TrafficStats &)> listener);

    // Releases listeners, the traffic watch and the controller client; does not stop the core.
    void dispose();

    const VpnStatus &lastStatus() const { return m_lastStatus; }
    // The relay the tunnel is on (while connecting: the attempt under way; in ghost mode the exit);
    // none once no tunnel runs or comes up. Read it together with a status: it changes with them.
    const std::optional<RelayServer> &tunnelRelay() const { return m_tunnelRelay; }
    bool wantUp() const { return m_wantUp; }
    int epoch() const { return m_epoch; }
    bool verified() const { return m_verified; }
    // True when the engine holds no timer and no network client: an idle engine costs nothing.
    bool idle() const;

    static QString mintSecret();

signals:
    void statusChanged(const zarn::VpnStatus &status);
    void guardHeldChanged(bool held);
    void trafficChanged(const zarn::TrafficStats &stats);

private:
    struct AttemptOutcome {
        enum class Kind { verified, superseded, failed } kind;
        std::string code;
        std::string message;
    };
    static VpnStatus status(VpnPhase phase, std::optional<VpnStage> stage = std::nullopt,
                            std::optional<std::string> code = std::nullopt);
    // What the user asked for at the last connect; a tunnel that drops is brought back with it.
    struct Session {
        ServerNode node;
        bool chinaDirect = false;
        bool killSwitch = false;
        ConnectMode mode = ConnectMode::fixed;
        TunnelOptions options;
    };

    std::vector<RelayServer> candidatesFor(const Session &session) const;
    // Tries the candidates in order (from the one after `after`, when given) until one is verified:
    // nothing then, or when cancelled; else the last failure.
    QCoro::Task<std::optional<AttemptOutcome>> walk(int attempt, std::optional<std::string> after);
    // Stops the last core and shows the failure; the machine stays blocked with the kill switch on.
    // True when it showed the failure (not when the user left meanwhile).
    QCoro::Task<bool> giveUp(AttemptOutcome failure, int startEpoch);
    // Brings a dropped tunnel back with back-off (from the relay after `deadRelay`, when given); the
    // first round at once with `atOnce` (the network came back, the machine woke).
    QCoro::Task<> recover(std::optional<std::string> deadRelay, bool atOnce = false);
    // The tunnel on show is gone: bring it back, wait for the network, or stop and say why.
    void tunnelLost(std::optional<std::string> deadRelay, bool atOnce = false);
    void startHealthCheck(std::string relayId);
    void stopHealthCheck();
    QCoro::Task<> checkHealth(std::string relayId, int watch);
    // Every relay went silent: looks whether the network holds traffic for a sign-in page (the core
    // stopped first, so that the check goes outside the tunnel). True when one does; the engine then
    // waits for it and looks again until the way out is free.
    QCoro::Task<bool> lookForPortal(int attempt);
    QCoro::Task<> recheckPortal(int attempt);
    void stopPortalWatch();

    QCoro::Task<AttemptOutcome> startVerified(Json document, RelayServer relay, int attempt);
    QCoro::Task<bool> waitForProxy(std::function<bool()> wanted);
    // `openings`: addresses the block lets any program reach over HTTP and HTTPS (with `holdGuard`).
    QCoro::Task<> invokeStop(bool holdGuard = false, QStringList openings = {});
    void setGuardHeld(bool held);
    QCoro::Task<> dropIfCancelled(int startEpoch);
    Json tunnelDocument(const RelayServer &server, bool chinaDirect, const std::vector<RelayServer> &fleet,
                        bool killSwitch, ConnectMode mode, const TunnelOptions &options,
                        const std::optional<RelayServer> &entry) const;

    void bind();
    void onStatusEvent(const channel::EncodableValue &event);
    void emitStatus(VpnStatus status);
    void emitTraffic(const TrafficStats &stats);
    void forgetSession();
    // Forgets the session, stops watching its traffic and publishes `final` and the empty figure.
    void endSession(const VpnStatus &final);

    void watchTraffic();
    void openTrafficFeed(int watch);
    // The feed ended by itself: a core that still answers gets a new feed, a gone one ends the tunnel.
    QCoro::Task<> checkTunnel(int watch);
    void stopTrafficWatch();
    QCoro::Task<> sampleTunnelDelay(int watch);
    QCoro::Task<std::optional<int>> readProxyDelay();

    Settings m_settings;
    channel::MethodChannel m_method;
    channel::EventChannel m_statusEvents;
    channel::EventChannel m_trafficEvents;
    channel::Subscription m_statusSubscription;
    channel::Subscription m_trafficSubscription;
    bool m_bound = false;
    bool m_disposed = false;

    bool m_wantUp = false;
    int m_epoch = 0;
    int m_attempt = 0; // bumped by every connect that goes to the host; older connects then stand down
    bool m_verified = false;
    bool m_recovering = false; // a dropped tunnel is being brought back
    bool m_autoReconnect = true;
    bool m_online = true;
    bool m_guardHeld = false;
    std::optional<Session> m_session;
    std::optional<ServerNode> m_currentNode;
    std::optional<RelayServer> m_tunnelRelay;
    VpnStatus m_lastStatus;
    std::optional<VpnConfig> m_catalogue;
    QString m_clashSecret;

    // The proxy wait's own client, so a disconnect can cut its request short.
    std::weak_ptr<ControllerClient> m_waitClient;

    // Traffic watch
    SessionMeter m_meter;
    int m_latencyMs = -1;
    std::optional<TrafficStats> m_pending;
    std::shared_ptr<ControllerClient> m_controller;
    std::unique_ptr<QTimer> m_trafficTimer;
    int m_watch = 0; // bumped by every start and stop of a watch; stale samples check it

    // Health check (while connected only)
    std::unique_ptr<QTimer> m_healthTimer;
    int m_healthFailures = 0;
    bool m_healthBusy = false;
    std::int64_t m_healthBytes = 0;
    struct {
        qint64 wall = 0;
        std::chrono::steady_clock::time_point steady;
    } m_healthStamp;

    // A network's sign-in page (only while one holds the traffic)
    std::unique_ptr<QNetworkAccessManager> m_portalNetwork;
    std::unique_ptr<QTimer> m_portalTimer;
    QUrl m_signInPage;
    QStringList m_portalOpenings; // the check host's addresses, and the page's once the user asked
    bool m_portalBusy = false;
};

} // namespace zarn

Q_DECLARE_METATYPE(zarn::VpnStatus)
Q_DECLARE_METATYPE(zarn::TrafficStats)
