// The shared state against the real local backend: catalogue cells, the cache, the start and stop
// actions (with a scripted host on the tunnel channels) and the connection binder's fleet job
// (with scripted ping and TCP measurements).
#include "backend_process.h"
#include "raw_http_server.h"
#include "run_task.h"

#include "fake_controller.h"
#include "fake_host.h"
#include "app/core/api/api_exception.h"
#include "app/core/prefs/cache_keys.h"
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/prefs/secret_migration.h"
#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/core/tunnel/tunnel_actions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <map>

using namespace std::chrono_literals;

namespace zarn {
namespace {

// The protected store of a profile, remembering every key written to it (the real store does the work).
class RecordingSecrets : public ProtectedStore {
public:
    explicit RecordingSecrets(ProtectedStore &store) : m_store(store) {}
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        ++reads[key];
        return m_store.read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        written.append(key);
        return m_store.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return m_store.remove(std::move(key)); }

    QStringList written;
    std::map<QString, int> reads; // key → reads

private:
    ProtectedStore &m_store;
};

// A profile on disk: preference file and protected folder, kept across AppContexts of one test.
struct Profile {
    QTemporaryDir dir;
    PreferenceStore preferences{dir.filePath(QStringLiteral("prefs.ini"))};
    KeyringProtectedStore store{KeyringProtectedStore::Backend::fileOnly, dir.filePath(QStringLiteral("secrets"))};
    RecordingSecrets secrets{store};

    // A session as a sign-in leaves it, for a backend that takes any token.
    bool saveSession()
    {
        return succeeds(preferences.setString(QStringLiteral("auth.email"), QStringLiteral("sam@zarn.test"))) &&
               succeeds(preferences.setString(QStringLiteral("auth.username"), QStringLiteral("sam"))) &&
               succeeds(secrets.write(QString::fromLatin1(kAuthTokenKey), QStringLiteral("token-1")));
    }
};

// The directly measured latency of every host: scripted, so the fleet job is deterministic.
struct ScriptedPings {
    std::map<QString, int> byPort; // endpoint port → ms (TCP); ICMP always answers for host 127.0.0.1
    int icmpCalls = 0;
    std::map<QString, int> tcpCalls; // endpoint port → calls
    // Each answer comes this much later, through the event loop, so that a job is still running
    // when the next caller arrives.
    std::chrono::milliseconds delay{0};
};

struct RigOptions {
    ScriptedPings *pings = nullptr;
    bool proxyAnswers = false; // a controller that answers the delay checks, so tunnels verify
    std::chrono::milliseconds catalogueWait{8000};
};

struct Rig {
    explicit Rig(Profile &profile, const QString &apiBaseUrl, RigOptions options = {})
        : messengers(channel::makeMessengerPair(
              [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); })),
          host(*messengers.host),
          controller([](const test::ControllerRequest &) { return test::ControllerResponse{200, R"({"delay":42})"}; })
    {
        AppContext::Settings settings;
        settings.apiBaseUrl = apiBaseUrl;
        settings.catalogueWait = options.catalogueWait;
        settings.engine.proxyDeadline = 200ms;
        settings.engine.proxyStep = 40ms;
        // Without a controller that answers, nothing verifies in these tests.
        settings.engine.controller.port = options.proxyAnswers ? controller.port() : 9;
        settings.core = SingBoxLocator(profile.dir.filePath(QStringLiteral("no-core")).toStdString());
        settings.probe.utcOffsetSeconds = 0;
        if (ScriptedPings *pings = options.pings) {
            settings.probe.steps.icmp = [pings](QString, int) -> QCoro::Task<int> {
                ++pings->icmpCalls;
                if (pings->delay.count() > 0)
                    co_await QCoro::sleepFor(pings->delay);
                co_return -1;
            };
            settings.probe.steps.tcpRtt = [pings](QString, int port, int) -> QCoro::Task<int> {
                ++pings->tcpCalls[QString::number(port)];
                if (pings->delay.count() > 0)
                    co_await QCoro::sleepFor(pings->delay);
                const auto it = pings->byPort.find(QString::number(port));
                co_return it == pings->byPort.end() ? -1 : it->second;
            };
        }
        context = std::make_unique<AppContext>(profile.preferences, profile.secrets, *messengers.app, settings);
    }

    bool catalogueSettled() { return QTest::qWaitFor([&] { return !context->vpnConfig().isLoading() && !context->auth().hydrating(); }, 20000); }

    // The next account notification, as far as the catalogue is concerned: it fetches again.
    bool refetch()
    {
        context->vpnConfig().rerun();
        return catalogueSettled();
    }

    channel::MessengerPair messengers;
    test::FakeHost host;
    test::FakeController controller;
    std::unique_ptr<AppContext> context;
};

// Relays of the scripted catalogues: id → endpoint port on loopback.
const std::vector<std::pair<std::string, int>> kScriptedRelays = {
    {"jp-tokyo", 41001}, {"hk-hongkong", 41002}, {"sg-singapore", 41003}, {"uk-london", 41004}};

QByteArray envelopeOf(const std::vector<std::string> &ids)
{
    Json servers = Json::array();
    for (const std::string &id : ids) {
        const auto relay = std::find_if(kScriptedRelays.begin(), kScriptedRelays.end(),
                                        [&](const auto &r) { return r.first == id; });
        servers.push_back({{"id", id}, {"city", id}, {"cc", id.substr(0, 2)},
                           {"endpoint", {{"host", "127.0.0.1"}, {"port", relay->second}}}});
    }
    return QByteArray::fromStdString(Json{{"config", {{"servers", servers}}}}.dump());
}

// A backend the test scripts on loopback: it takes any token, pairs every device as "dev-1", and
// answers /v1/config as told, or holds those answers until the test releases them.
struct ScriptedBackend {
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    ScriptedBackend()
        : server([this](QTcpSocket *socket, const QByteArray &request) { serve(socket, request); })
    {
    }

    QString baseUrl() const { return server.baseUrl(); }

    static void reply(QTcpSocket *socket, const Answer &answer)
    {
        RawHttpServer::writeAndClose(
            socket, RawHttpServer::response("HTTP/1.1 " + QByteArray::number(answer.status) + " X",
                                            {"Content-Type: application/json"}, answer.body));
    }

    // Answers the held catalogue request `index` (in arrival order).
    void release(int index, const Answer &answer)
    {
        if (QTcpSocket *socket = held.value(index))
            reply(socket, answer);
    }

    Answer config{200, envelopeOf({"jp-tokyo", "hk-hongkong", "sg-singapore"})};
    bool holdConfig = false;
    QList<QPointer<QTcpSocket>> held;
    int configRequests = 0;

private:
    void serve(QTcpSocket *socket, const QByteArray &request)
    {
        const QByteArray path = request.left(request.indexOf("\r\n")).split(' ').value(1);
        if (path == "/v1/config") {
            ++configRequests;
            if (holdConfig)
                held.append(QPointer<QTcpSocket>(socket));
            else
                reply(socket, config);
        } else if (path == "/v1/devices/register") {
            reply(socket, {200, R"({"device":{"id":"dev-1"}})"});
        } else if (path == "/v1/me") {
            reply(socket, {200, R"({"account":{"anonId":"ZARN-1","email":"sam@zarn.test","username":"sam"},"devices":[]})"});
        } else {
            reply(socket, {404, R"({"error":{"code":"not_found","message":"No such endpoint."}})"});
        }
    }

    RawHttpServer server;
};

bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

// Registers a fresh account through the e-mail code flow.
bool signUp(AuthController &auth, const QString &who)
{
    return ok(auth.requestCode(who + QStringLiteral("@zarn.test"))) && auth.devCode() &&
           ok(auth.verifyCode(*auth.devCode())) && ok(auth.setCredentials(who, QStringLiteral("password-1")));
}

std::string apiCode(const TaskEnd<Nothing> &end, std::string *message = nullptr)
{
    try {
        if (end.error)
            std::rethrow_exception(end.error);
    } catch (const ApiException &e) {
        if (message)
            *message = e.message;
        return e.code;
    } catch (...) {
        return "other";
    }
    return {};
}

class AppStateTest : public QObject {
    Q_OBJECT

    BackendProcess m_backend;
    QTemporaryDir m_backendDir;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_backend.start({QStringLiteral("--state"), m_backendDir.filePath(QStringLiteral("state.json")),
                                  QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")},
                                 &error),
                 qPrintable(error));
    }

    void cache_readsOnlyWhatIsWhole()
    {
        Profile profile;
        QVERIFY(succeeds(profile.preferences.setString(QStringLiteral("vpn.ping.map"), QStringLiteral(R"({"a":20,"b":80.6,"c":"90"})"))));
        QCOMPARE(readCachedPings(profile.preferences), (PingMap{{"b", 80}}));
        QVERIFY(succeeds(profile.preferences.setString(QStringLiteral("vpn.ping.map"), QString())));
        QVERIFY(readCachedPings(profile.preferences).empty());
        QVERIFY(succeeds(writeCachedPings(profile.preferences, PingMap{{"x", 34}, {"y", 35}})));
        QCOMPARE(readCachedPings(profile.preferences), (PingMap{{"y", 35}}));

        // One malformed server spoils the whole cached catalogue.
        const Json broken = Json::parse(R"({"servers":[{"id":"a","endpoint":{"host":"h","port":1}},{"id":"b"}]})");
        QVERIFY(succeeds(writeCachedConfig(profile.secrets, broken)));
        QVERIFY(!runTask(readCachedConfig(profile.preferences, profile.secrets)).value->has_value());
        QVERIFY(succeeds(profile.secrets.write(QString::fromLatin1(kConfigEnvelopeKey), QString())));
        QVERIFY(!runTask(readCachedConfig(profile.preferences, profile.secrets)).value->has_value());

        // An older version's plain copy moves into protected storage on the first read.
        QVERIFY(succeeds(profile.preferences.setString(QString::fromLatin1(kConfigEnvelopeKey),
                                                       QStringLiteral(R"({"servers":[{"id":"a","endpoint":{"host":"h","port":1}}]})"))));
        const auto moved = runTask(readCachedConfig(profile.preferences, profile.secrets));
        QVERIFY(moved.value && *moved.value && (*moved.value)->servers.size() == 1);
        QVERIFY(!profile.preferences.contains(QString::fromLatin1(kConfigEnvelopeKey)));
    }

    void signedOut_hasNoCatalogueAndThePlaceholder()
    {
        Profile profile;
        Rig rig(profile, m_backend.baseUrl());
        QVERIFY(rig.catalogueSettled());
        QVERIFY(!rig.context->currentCatalogue());
        QVERIFY(rig.context->servers().value().empty());
        QCOMPARE(rig.context->selectedServer().value().name, std::string("\u2014"));
        std::string message;
        QCOMPARE(apiCode(runTask(startZarnTunnel(*rig.context)), &message), std::string("network"));
        QCOMPARE(message, std::string("Still reaching the server. Try connect again in a moment."));
    }

    void signedIn_fetchesCachesAndDerives()
    {
        Profile profile;
        Rig rig(profile, m_backend.baseUrl());
        QVERIFY(signUp(rig.context->auth(), QStringLiteral("derive")));
        QVERIFY(QTest::qWaitFor([&] { return rig.context->servers().value().size() > 5; }, 20000));
        QVERIFY(!rig.context->configError().value());
        const auto cached = runTask(readCachedConfig(profile.preferences, profile.secrets));
        QVERIFY(cached.value && *cached.value);
        QCOMPARE((*cached.value)->servers.size(), rig.context->currentCatalogue()->servers.size());

        // An id the catalogue does not have: the first server stands in; the id cell keeps the id.
        QVERIFY(succeeds(rig.context->settings().setSelectedServerId(QStringLiteral("xx-nowhere"))));
        QCOMPARE(rig.context->selectedServerId().value(), std::optional<std::string>("xx-nowhere"));
        QCOMPARE(rig.context->selectedServer().value().id, rig.context->servers().value().front().id);

        // A new ping gives new records for the whole list.
        const std::string id = rig.context->servers().value()[1].id;
        rig.context->pingMap().set(PingMap{{id, 77}});
        QCOMPARE(rig.context->servers().value()[1].pingMs, 77);
        QCOMPARE(rig.context->servers().value()[0].pingMs, -1);
    }

    void offline_firstStartShowsTheErrorThenTheCacheCarries()
    {
        Profile profile;
        {
            Rig online(profile, m_backend.baseUrl());
            QVERIFY(signUp(online.context->auth(), QStringLiteral("offline")));
            QVERIFY(QTest::qWaitFor([&] { return !online.context->servers().value().empty(); }, 20000));
        }
        const QString dead = QStringLiteral("http://127.0.0.1:9");
        // No cache yet (as on the very first start): an empty list and the "network" error.
        QVERIFY(succeeds(profile.secrets.remove(QString::fromLatin1(kConfigEnvelopeKey))));
        {
            Rig offline(profile, dead);
            QVERIFY(offline.catalogueSettled());
            QCOMPARE(offline.context->auth().step(), AuthStep::signedIn);
            QVERIFY(offline.context->servers().value().empty());
            QCOMPARE(offline.context->configError().value(), std::optional<std::string>("network"));
            QCOMPARE(apiCode(runTask(startZarnTunnel(*offline.context))), std::string("network"));
        }
        {
            Rig online(profile, m_backend.baseUrl());
            QVERIFY(QTest::qWaitFor([&] { return !online.context->servers().value().empty(); }, 20000));
        }
        // With the cache written, the next offline start shows the cached catalogue and no error.
        Rig offline(profile, dead);
        QVERIFY(QTest::qWaitFor([&] { return !offline.context->servers().value().empty(); }, 20000));
        QVERIFY(offline.catalogueSettled());
        QVERIFY(!offline.context->configError().value());
        // A failed fetch falls back on the cache cell's copy while no fetch has written the file
        // since the cell read it: the catalogue is not read and parsed a second time.
        const QString envelopeKey = QString::fromLatin1(kConfigEnvelopeKey);
        const int readsBefore = profile.secrets.reads[envelopeKey];
        QVERIFY(offline.refetch());
        QCOMPARE(profile.secrets.reads[envelopeKey], readsBefore);
        QCOMPARE(offline.context->servers().value().size(),
                 offline.context->cachedConfig().value()->value().servers.size());
        QVERIFY(!offline.context->configError().value());
    }

    void startAction_picksModeServerAndOptions()
    {
        Profile profile;
        Rig rig(profile, m_backend.baseUrl());
        QVERIFY(signUp(rig.context->auth(), QStringLiteral("actions")));
        QVERIFY(QTest::qWaitFor([&] { return !rig.context->servers().value().empty(); }, 20000));
        SettingsController &settings = rig.context->settings();
        // Measured: Singapore ranks first (Hong Kong, unmeasured, is not promoted).
        rig.context->pingMap().set(PingMap{{"sg-singapore", 40}, {"jp-tokyo", 90}});

        struct Case {
            bool ghost;
            bool autoSelect;
            const char *selected;
            BandwidthProfile bandwidth;
        };
        const std::vector<Case> cases = {
            {false, false, "jp-tokyo", BandwidthProfile::mbps60},
            {true, true, "jp-tokyo", BandwidthProfile::adaptive},
            {false, true, "jp-tokyo", BandwidthProfile::auto_},
        };
        for (const Case &c : cases) {
            QVERIFY(succeeds(settings.setGhost(c.ghost)));
            QVERIFY(succeeds(settings.setAutoSelect(c.autoSelect)));
            QVERIFY(succeeds(settings.setSelectedServerId(QString::fromLatin1(c.selected))));
            QVERIFY(succeeds(settings.setBandwidth(c.bandwidth)));
            rig.host.starts.clear();
            // No proxy answers here, so every attempt fails "unreachable"; what matters is what was asked.
            const auto end = runTask(startZarnTunnel(*rig.context));
            QCOMPARE(apiCode(end), std::string("unreachable"));
            QVERIFY(!rig.host.starts.empty());
            const Json &document = rig.host.starts.front().document;
            const Json &outbounds = document["outbounds"];
            if (c.ghost) {
                QCOMPARE(outbounds[0]["tag"].get<std::string>(), std::string("entry"));
                QCOMPARE(rig.host.starts.size(), std::size_t(1)); // one two-hop attempt
            } else if (!c.autoSelect) {
                // Fixed: the walk never leaves Japan.
                for (const auto &start : rig.host.starts)
                    QVERIFY(start.nodeId.rfind("jp-", 0) == 0);
            } else {
                QVERIFY(rig.host.starts.size() > 2); // smart: the whole fleet
                QCOMPARE(rig.host.starts.front().nodeId, std::string("sg-singapore")); // the ranked first
            }
            QCOMPARE(outbounds[0].contains("up_mbps"), c.bandwidth == BandwidthProfile::mbps60);
            if (c.bandwidth == BandwidthProfile::mbps60)
                QCOMPARE(outbounds[0]["down_mbps"].get<int>(), 60);
        }
        // A stop while a start runs: the start ends without an error.
        auto running = startZarnTunnel(*rig.context);
        QVERIFY(QTest::qWaitFor([&] { return !rig.host.starts.empty(); }, 5000));
        QVERIFY(succeeds(stopZarnTunnel(*rig.context)));
        QCOMPARE(apiCode(runTask(std::move(running))), std::string());
    }

    void contextDefaults()
    {
        const AppContext::Settings defaults;
        QCOMPARE(defaults.apiBaseUrl, defaultApiBaseUrl());
        QVERIFY(!defaults.apiBaseUrl.isEmpty());
        QCOMPARE(defaults.catalogueWait, std::chrono::milliseconds(8000));
        const ConnectionBinder::Timing timing;
        QCOMPARE(timing.fleetInterval, std::chrono::milliseconds(300000));
        QCOMPARE(timing.pinLimit, std::chrono::milliseconds(6000));
        QCOMPARE(timing.passPause, std::chrono::milliseconds(2000));
        QCOMPARE(timing.catalogueWait, std::chrono::milliseconds(8000));
    }

    // A block the last run left (its window died while the kill switch held) is lifted at the next
    // start, and a run that lifted it or never held one asks nothing; turning the kill switch off
    // lifts a block a failure left.
    void aBlockTheLastRunLeftIsLiftedAtStart()
    {
        Profile profile;
        QVERIFY(succeeds(profile.preferences.setBool(QString::fromLatin1(kGuardHeldKey), true)));
        {
            Rig rig(profile, QStringLiteral("http://127.0.0.1:9"));
            QTRY_COMPARE(rig.host.stopGuards, std::vector<std::string>{"release"});
            QTRY_COMPARE(profile.preferences.getBool(QString::fromLatin1(kGuardHeldKey)), std::optional<bool>(false));
        }
        Rig again(profile, QStringLiteral("http://127.0.0.1:9"));
        QTest::qWait(50);
        QVERIFY(again.host.stopGuards.empty());

        // A failed connect with the kill switch on holds the block; the switch turned off lifts it.
        RelayServer relay;
        relay.id = "a";
        relay.endpoint.host = "127.0.0.1";
        relay.endpoint.port = 41001;
        again.context->vpnEngine().setCatalogue(VpnConfig{{relay}});
        again.host.onStart([](test::FakeHost &, const test::StartCall &, channel::MethodResult &result) {
            result.error("tunnel", "Could not start the tunnel.");
        });
        ServerNode node;
        node.id = "a";
        auto connect = [](SingBoxEngine &engine, ServerNode chosen) -> QCoro::Task<> {
            const TunnelOptions options; // named: GCC 12 frees temporaries of awaited calls twice
            try {
                co_await engine.connect(std::move(chosen), false, true, ConnectMode::fixed, options);
            } catch (...) { // the failure itself is the engine tests' business
            }
        };
        QCoro::waitFor(connect(again.context->vpnEngine(), node));
        QTRY_COMPARE(again.host.stopGuards, std::vector<std::string>{"blocked"});
        QVERIFY(again.context->vpnEngine().guardHeld());
        QVERIFY(succeeds(again.context->settings().setKillSwitch(false)));
        QTRY_COMPARE(again.host.stopGuards, (std::vector<std::string>{"blocked", "release"}));
        QTRY_VERIFY(!again.context->vpnEngine().guardHeld());
    }

    // Right after sign-in the locations may show the cached catalogue while the fetch still runs: a
    // connect waits for the fetch (at most the catalogue wait) and connects with what it brings.
    void connectWaitsForTheRunningFetch_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<QString>("code"); // "" for a connect that succeeds
        QTest::newRow("the fetch answers within the wait") << 8000 << QString();
        QTest::newRow("the fetch outlasts the wait") << 1000 << QStringLiteral("network");
    }
    void connectWaitsForTheRunningFetch()
    {
        QFETCH(int, waitMs);
        QFETCH(QString, code);
        BackendProcess slow;
        QTemporaryDir dir;
        QString error;
        QVERIFY2(slow.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json")),
                             QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                             QStringLiteral("--answer-delay"), QStringLiteral("/v1/config=3000")},
                            &error),
                 qPrintable(error));
        Profile profile;
        QVERIFY(succeeds(writeCachedConfig(profile.secrets, Json::parse(envelopeOf({"uk-london"}).toStdString()))));
        Rig rig(profile, slow.baseUrl(), RigOptions{nullptr, true, std::chrono::milliseconds(waitMs)});
        QVERIFY(signUp(rig.context->auth(), QStringLiteral("slowfetch")));
        // The cached location shows at once; the fetched catalogue is still on its way.
        QTRY_COMPARE(rig.context->servers().value().size(), std::size_t(1));
        QVERIFY(rig.context->vpnConfig().isLoading());

        QElapsedTimer timer;
        timer.start();
        std::string message;
        QCOMPARE(QString::fromStdString(apiCode(runTask(startZarnTunnel(*rig.context)), &message)), code);
        if (code.isEmpty()) {
            QVERIFY2(timer.elapsed() >= 1000, qPrintable(QString::number(timer.elapsed())));
            // It connected with the fetched catalogue: the first of its servers, not the cached one.
            QVERIFY(rig.context->servers().value().size() > 1);
            QVERIFY(!rig.host.starts.empty());
            QCOMPARE(rig.host.starts.front().nodeId, rig.context->servers().value().front().id);
            QTRY_VERIFY(rig.context->vpnStatus().value() && rig.context->vpnStatus().value()->phase == VpnPhase::connected);
        } else {
            QVERIFY2(timer.elapsed() >= waitMs - 50, qPrintable(QString::number(timer.elapsed())));
            QCOMPARE(message, std::string("Still reaching the server. Try connect again in a moment."));
            QVERIFY(rig.host.starts.empty());
        }
        QVERIFY(rig.catalogueSettled());
    }

    // Answers that arrive after a sign-out change nothing: not the protected store, not the
    // preferences, not the account, not the catalogue cells.
    void lateAnswersAfterSignOutChangeNothing_data()
    {
        QTest::addColumn<QString>("pending"); // the answer the backend holds back at the sign-out
        QTest::newRow("pairing") << QStringLiteral("POST /v1/devices/register");
        QTest::newRow("session refresh") << QStringLiteral("GET /v1/me");
        QTest::newRow("catalogue") << QStringLiteral("GET /v1/config");
    }
    void lateAnswersAfterSignOutChangeNothing()
    {
        QFETCH(QString, pending);
        BackendProcess slow;
        QTemporaryDir dir;
        QString error;
        QVERIFY2(slow.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json")),
                             QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                             QStringLiteral("--answer-delay"), QStringLiteral("/v1/devices/register=1000"),
                             QStringLiteral("--answer-delay"), QStringLiteral("/v1/me=1000"),
                             QStringLiteral("--answer-delay"), QStringLiteral("/v1/config=1000")},
                            &error),
                 qPrintable(error));
        Profile profile;
        Rig rig(profile, slow.baseUrl());
        AuthController &auth = rig.context->auth();
        QVERIFY(signUp(auth, QStringLiteral("late")));
        // The backend has handled the request for the live session; its answer is on hold.
        QTRY_VERIFY_WITH_TIMEOUT(slow.printed(QStringLiteral("held ") + pending) > 0, 15000);
        const int releasedBefore = slow.printed(QStringLiteral("released ") + pending);
        QVERIFY(succeeds(auth.signOut()));
        QCOMPARE(auth.step(), AuthStep::signedOut);
        QVERIFY(rig.catalogueSettled());

        const qsizetype writesBefore = profile.secrets.written.size();
        const QStringList keysBefore = profile.preferences.keys();
        QTRY_VERIFY_WITH_TIMEOUT(slow.printed(QStringLiteral("released ") + pending) > releasedBefore, 5000);
        // Nothing can announce that nothing happened: give a late answer the time its effects would take.
        const bool changed = QTest::qWaitFor(
            [&] {
                return profile.secrets.written.size() != writesBefore ||
                       profile.preferences.keys() != keysBefore || auth.deviceId() || auth.account() ||
                       rig.context->configError().value() || rig.context->vpnConfig().isLoading() ||
                       (rig.context->vpnConfig().value() && *rig.context->vpnConfig().value());
            },
            1500);
        QVERIFY2(!changed, qPrintable(profile.secrets.written.join(u',') + QStringLiteral(" / ") + profile.preferences.keys().join(u',')));
        QVERIFY(!profile.preferences.contains(QStringLiteral("auth.deviceId")));
        QVERIFY(!runTask(readCachedConfig(profile.preferences, profile.secrets)).value->has_value());
    }

    // A fetch overtaken by a newer one writes nothing, even when its answer comes last.
    void anOvertakenFetchLeavesTheNewerResult_data()
    {
        QTest::addColumn<int>("lateStatus");
        QTest::addColumn<QByteArray>("lateBody");
        QTest::newRow("a late error") << 503 << QByteArray(R"({"error":{"code":"maintenance","message":"Back soon."}})");
        QTest::newRow("a late older catalogue") << 200 << envelopeOf({"uk-london"});
    }
    void anOvertakenFetchLeavesTheNewerResult()
    {
        QFETCH(int, lateStatus);
        QFETCH(QByteArray, lateBody);
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        Rig rig(profile, backend.baseUrl());
        QVERIFY(rig.catalogueSettled());
        QVERIFY(succeeds(profile.secrets.remove(QString::fromLatin1(kConfigEnvelopeKey)))); // no cache to fall back to

        backend.holdConfig = true;
        rig.context->vpnConfig().rerun();
        QTRY_COMPARE(backend.held.size(), 1);
        rig.context->vpnConfig().rerun();
        QTRY_COMPARE(backend.held.size(), 2);
        backend.release(1, {200, envelopeOf({"jp-tokyo", "sg-singapore"})});
        QTRY_VERIFY(!rig.context->vpnConfig().isLoading());
        QCOMPARE(rig.context->servers().value().size(), std::size_t(2));
        const qsizetype writes = profile.secrets.written.size();

        backend.release(0, {lateStatus, lateBody});
        // Nothing can announce that nothing happened: give the late answer the time its effects would take.
        const bool changed = QTest::qWaitFor(
            [&] { return rig.context->configError().value() || profile.secrets.written.size() != writes; }, 1500);
        QVERIFY(!changed);
        QCOMPARE(rig.context->servers().value().size(), std::size_t(2));
        const auto cached = runTask(readCachedConfig(profile.preferences, profile.secrets));
        QVERIFY(cached.value && *cached.value && (*cached.value)->servers.size() == 2);
    }

    // A catalogue answer that does not parse is not cached: the last good catalogue stays on disk and
    // carries the next start without network.
    void aMalformedCatalogueLeavesTheCacheAsItWas_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("a server without its endpoint")
            << QByteArray(R"({"config":{"servers":[{"id":"jp-tokyo","city":"Tokyo","cc":"JP"}]}})");
        QTest::newRow("servers that are not a list") << QByteArray(R"({"config":{"servers":{"id":"jp-tokyo"}}})");
        QTest::newRow("a config that is not an object") << QByteArray(R"({"config":"soon"})");
    }
    void aMalformedCatalogueLeavesTheCacheAsItWas()
    {
        QFETCH(QByteArray, answer);
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        const QString envelopeKey = QString::fromLatin1(kConfigEnvelopeKey);
        {
            Rig rig(profile, backend.baseUrl());
            QTRY_COMPARE(rig.context->servers().value().size(), std::size_t(3));
            QVERIFY(rig.catalogueSettled());
            const qsizetype writes = profile.secrets.written.count(envelopeKey);
            QVERIFY(writes >= 1);

            backend.config = {200, answer};
            const int asked = backend.configRequests;
            QVERIFY(rig.refetch());
            QVERIFY(backend.configRequests > asked);
            QCOMPARE(profile.secrets.written.count(envelopeKey), writes);
            // The cache stands in for the answer that could not be read.
            QCOMPARE(rig.context->servers().value().size(), std::size_t(3));
        }
        Rig offline(profile, QStringLiteral("http://127.0.0.1:9"));
        QVERIFY(offline.catalogueSettled());
        QCOMPARE(offline.context->servers().value().size(), std::size_t(3));
        QCOMPARE(offline.context->servers().value().front().id, std::string("jp-tokyo"));
        QVERIFY(!offline.context->configError().value());
    }

    // The catalogue cell through a sequence of fetches, and what the start action makes of each.
    void catalogueCellAndStartAction()
    {
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        const ScriptedBackend::Answer good = backend.config;
        const ScriptedBackend::Answer maintenance{503, R"({"error":{"code":"maintenance","message":"Back soon."}})"};
        const ScriptedBackend::Answer malformed{200, R"({"config":{"servers":[{"id":7}]}})"};
        const ScriptedBackend::Answer errorPage{500, "<html><h1>Internal Server Error</h1></html>"};
        const ScriptedBackend::Answer garbage{200, "<html>Sign in to the hotel Wi-Fi</html>"};
        const ScriptedBackend::Answer silence{0, {}}; // no head within the client's head limit
        struct Step {
            const char *name;
            ScriptedBackend::Answer answer;
            std::size_t servers;        // in the list afterwards
            const char *recordedError;  // in the error cell; nullptr: none
            bool cellError;             // the cell is in its error state
            const char *startCode;      // what the start action fails with; "" when it tries the host
            bool forgetCache = false;   // the cached catalogue is gone before this fetch
        };
        const std::vector<Step> steps = {
            {"an error without a cache is recorded", maintenance, 0, "maintenance", false, "maintenance"},
            {"a later success clears it", good, 3, nullptr, false, "unreachable"},
            {"an error with a cache is not recorded", maintenance, 3, nullptr, false, "unreachable"},
            {"an error page with a cache", errorPage, 3, nullptr, false, "unreachable"},
            {"no answer in time with a cache", silence, 3, nullptr, false, "unreachable"},
            {"a parse error with a cache", malformed, 3, nullptr, false, "unreachable"},
            // The malformed envelope was not cached: the good copy still stands in.
            {"another parse error keeps the good cache", malformed, 3, nullptr, false, "unreachable"},
            {"a parse error without a cache", malformed, 0, nullptr, true, "network", true},
            {"no answer in time without a cache", silence, 0, "network", false, "network"},
            {"a success after the silence", good, 3, nullptr, false, "unreachable"},
            // Unreadable text in a 2xx answer reads as an empty object: a successful, empty
            // catalogue, which also becomes the cache.
            {"garbage in a success answer is no fallback", garbage, 0, nullptr, false, "no_endpoint"},
            {"an error after it falls back to that empty cache", errorPage, 0, nullptr, false, "no_endpoint"},
            {"an empty catalogue", {200, R"({"servers":[]})"}, 0, nullptr, false, "no_endpoint"},
        };
        backend.config = steps.front().answer;
        Rig rig(profile, backend.baseUrl());
        QVERIFY(rig.catalogueSettled());
        rig.context->auth().api().setHeadTimeout(300ms);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            if (i > 0) {
                if (step.forgetCache) {
                    QVERIFY(succeeds(profile.secrets.remove(QString::fromLatin1(kConfigEnvelopeKey))));
                    rig.context->cachedConfig().rerun();
                    QTRY_VERIFY(!rig.context->cachedConfig().isLoading());
                }
                backend.holdConfig = step.answer.status == 0;
                backend.config = step.answer;
                QVERIFY(rig.refetch());
            }
            QVERIFY2(rig.context->servers().value().size() == step.servers, step.name);
            QVERIFY2(rig.context->configError().value() ==
                         (step.recordedError ? std::optional<std::string>(step.recordedError) : std::nullopt),
                     step.name);
            QVERIFY2(bool(rig.context->vpnConfig().error()) == step.cellError, step.name);
            std::string message;
            QVERIFY2(apiCode(runTask(startZarnTunnel(*rig.context)), &message) == step.startCode, step.name);
            if (std::string(step.startCode) == "no_endpoint")
                QCOMPARE(message, std::string("No locations available yet."));
        }
    }

    // The fleet job's rules with a scripted catalogue and scripted measurements.
    void binderFleetJobRules()
    {
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        ScriptedPings pings;
        pings.byPort = {{"41001", 60}, {"41002", 70}, {"41003", 80}};
        pings.delay = 5ms;
        Rig rig(profile, backend.baseUrl(), RigOptions{&pings});
        QVERIFY(rig.catalogueSettled());
        ConnectionBinder binder(*rig.context, ConnectionBinder::Timing{300000ms, 6000ms, 10ms, 8000ms});
        const auto attempts = [&] { return pings.icmpCalls; };

        // An improve request while a plain job runs is chained after it, not merged into it.
        auto plain = binder.pingFleet();
        auto improve = binder.pingFleet(true);
        QVERIFY(succeeds(std::move(plain)));
        QVERIFY(succeeds(std::move(improve)));
        QCOMPARE(attempts(), 2 * 3 * 3); // two jobs, three servers, three attempts each

        // While a tunnel is coming up the job does nothing at all.
        rig.context->pingMap().set({});
        rig.context->vpnStatus().set(VpnStatus{VpnPhase::connecting, VpnStage::handshake, std::nullopt});
        QVERIFY(succeeds(binder.pingFleet(true)));
        QCOMPARE(attempts(), 18);
        QVERIFY(rig.context->pingMap().value().empty());
        rig.context->vpnStatus().set(VpnStatus{});

        // A second pass re-probes only the servers the first one left without a latency.
        rig.context->pingMap().set({});
        pings.byPort = {{"41001", 60}};
        pings.tcpCalls.clear();
        QVERIFY(succeeds(binder.pingFleet()));
        QCOMPARE(pings.tcpCalls[QStringLiteral("41001")], 3); // measured in the first pass
        QCOMPARE(pings.tcpCalls[QStringLiteral("41002")], 6); // tried again in the second
        QCOMPARE(pings.tcpCalls[QStringLiteral("41003")], 6);

        // The same ids in another order mean a changed list: an improve run; the same order does not.
        pings.byPort = {{"41001", 60}, {"41002", 70}, {"41003", 80}};
        QVERIFY(succeeds(binder.pingFleet()));
        const int before = attempts();
        // The binder's first look at the catalogue counts as a change.
        QVERIFY(rig.refetch());
        QTRY_COMPARE(attempts(), before + 9);
        QTRY_VERIFY(!rig.context->pinging().value());
        QVERIFY(rig.refetch());
        QTest::qWait(100); // an improve run would have started by now
        QCOMPARE(attempts(), before + 9);
        backend.config = {200, envelopeOf({"sg-singapore", "hk-hongkong", "jp-tokyo"})};
        QVERIFY(rig.refetch());
        QTRY_COMPARE(attempts(), before + 18);
        QTRY_VERIFY(!rig.context->pinging().value());
    }

    void binderPinnedPing()
    {
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        ScriptedPings pings; // the fleet jobs the binder starts measure nothing
        Rig rig(profile, backend.baseUrl(), RigOptions{&pings});
        QVERIFY(rig.catalogueSettled());
        QVERIFY(succeeds(rig.context->settings().setSelectedServerId(QStringLiteral("hk-hongkong"))));
        rig.context->pingMap().set(PingMap{{"hk-hongkong", 60}});
        ConnectionBinder binder(*rig.context, ConnectionBinder::Timing{300000ms, 300ms, 10ms, 8000ms});
        const auto figure = [](int latency) { return TrafficStats{latency, 0, 0, {}, {}}; };
        const VpnStatus connected{VpnPhase::connected, std::nullopt, std::nullopt};
        const auto pinned = [&] { return rig.context->pinnedPing().value(); };

        struct Case {
            const char *name;
            int latency;     // of the first traffic figure; -1: none comes
            int pinnedMs;    // what the pin holds in the end
        };
        const std::vector<Case> cases = {
            {"a figure above the fleet ping is lowered to it", 90, 60},
            {"a figure below it stands", 50, 50},
            {"a figure under 35 ms does not count; the limit takes the fleet ping", 20, 60},
            {"no figure: after the limit, the fleet ping", -1, 60},
        };
        for (const Case &c : cases) {
            rig.context->pingMap().set(PingMap{{"hk-hongkong", 60}});
            rig.context->vpnStatus().set(VpnStatus{});
            rig.context->pinnedPing().set(std::nullopt);
            rig.context->vpnStatus().set(connected);
            QVERIFY2(pinned() && pinned()->measuring && pinned()->serverId == "hk-hongkong", c.name);
            QVERIFY2(binder.pinTimerActive(), c.name);
            if (c.latency >= 0)
                rig.context->traffic().set(figure(c.latency));
            QTRY_VERIFY2(pinned() && !pinned()->measuring, c.name);
            QVERIFY2(pinned()->ms == c.pinnedMs, c.name);
            QVERIFY2(rig.context->pingMap().value().at("hk-hongkong") == std::min(60, c.pinnedMs), c.name);
            // Locked: later figures leave it alone.
            rig.context->traffic().set(figure(40));
            QVERIFY2(pinned()->ms == c.pinnedMs, c.name);
        }

        // Another selection drops the pin.
        QVERIFY(succeeds(rig.context->settings().setSelectedServerId(QStringLiteral("jp-tokyo"))));
        QVERIFY(!pinned());

        // A user stop: at the next disconnected status the pin goes and the fleet is pinged again.
        rig.context->vpnStatus().set(VpnStatus{});
        rig.context->vpnStatus().set(connected);
        QVERIFY(pinned());
        rig.context->repingAfterStop = true;
        rig.context->vpnStatus().set(VpnStatus{});
        QVERIFY(!rig.context->repingAfterStop);
        QVERIFY(!pinned());
        QVERIFY(!binder.pinTimerActive());
        QTRY_VERIFY(!rig.context->pinging().value());
    }

    // Smart routing connects to the ranking's first location, not the selection: everything that names
    // the connected location follows the tunnel, and a new selection waits for the next connect.
    void theLocationInUseIsTheTunnelsWhileItRuns()
    {
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        ScriptedPings pings;
        Rig rig(profile, backend.baseUrl(), RigOptions{&pings, true});
        QVERIFY(rig.catalogueSettled());
        SettingsController &settings = rig.context->settings();
        QVERIFY(succeeds(settings.setAutoSelect(true)));
        QVERIFY(succeeds(settings.setSelectedServerId(QStringLiteral("jp-tokyo"))));
        rig.context->pingMap().set(PingMap{{"sg-singapore", 40}, {"jp-tokyo", 90}});
        ConnectionBinder binder(*rig.context, ConnectionBinder::Timing{300000ms, 300ms, 10ms, 8000ms});
        const auto inUse = [&] { return rig.context->locationInUse().value().id; };
        QCOMPARE(inUse(), std::string("jp-tokyo")); // no tunnel: the selection

        QCOMPARE(apiCode(runTask(startZarnTunnel(*rig.context))), std::string());
        QTRY_COMPARE(rig.context->vpnStatus().value()->phase, VpnPhase::connected);
        QCOMPARE(rig.host.starts.back().nodeId, std::string("sg-singapore"));
        QCOMPARE(rig.context->selectedServer().value().id, std::string("jp-tokyo"));
        QCOMPARE(inUse(), std::string("sg-singapore"));

        // The latency measured through the tunnel (the controller's 42 ms) is held for Singapore, and
        // Tokyo's entry does not learn it.
        QTRY_VERIFY(rig.context->pinnedPing().value() && !rig.context->pinnedPing().value()->measuring);
        QCOMPARE(rig.context->pinnedPing().value()->serverId, std::string("sg-singapore"));
        QCOMPARE(rig.context->pingMap().value().at("jp-tokyo"), 90);

        // Picking another location while connected changes the selection only.
        QVERIFY(succeeds(settings.setSelectedServerId(QStringLiteral("hk-hongkong"))));
        QCOMPARE(inUse(), std::string("sg-singapore"));
        QVERIFY(rig.context->pinnedPing().value());

        // Once the tunnel is down, the location in use is the selection again, and the pin goes.
        QVERIFY(succeeds(stopZarnTunnel(*rig.context)));
        QTRY_COMPARE(rig.context->vpnStatus().value()->phase, VpnPhase::disconnected);
        QCOMPARE(inUse(), std::string("hk-hongkong"));
        QVERIFY(!rig.context->pinnedPing().value());
    }

    void binderConnectsOnceByItself_data()
    {
        QTest::addColumn<bool>("autoConnect");
        QTest::addColumn<bool>("userStopped");
        QTest::addColumn<int>("connects");
        QTest::newRow("asked for") << true << false << 1;
        QTest::newRow("not asked for") << false << false << 0;
        QTest::newRow("after a user stop") << true << true << 0;
    }
    void binderConnectsOnceByItself()
    {
        QFETCH(bool, autoConnect);
        QFETCH(bool, userStopped);
        QFETCH(int, connects);
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        QVERIFY(succeeds(profile.preferences.setBool(QStringLiteral("settings.autoConnect"), autoConnect)));
        // No catalogue at first (as on a first start without network): nothing to connect to.
        backend.config = {503, R"({"error":{"code":"maintenance","message":"Back soon."}})"};
        ScriptedPings pings;
        Rig rig(profile, backend.baseUrl(), RigOptions{&pings});
        rig.host.onStart([](test::FakeHost &, const test::StartCall &, channel::MethodResult &result) {
            result.error("need_admin", "rights"); // one start per connect
        });
        rig.context->userStopped = userStopped;
        ConnectionBinder binder(*rig.context);
        binder.start();
        QVERIFY(rig.catalogueSettled());
        QCOMPARE(rig.host.starts.size(), std::size_t(0));
        for (int fetch = 0; fetch < 3; ++fetch) {
            backend.config = {200, envelopeOf({"jp-tokyo", "hk-hongkong"})};
            QVERIFY(rig.refetch());
        }
        if (connects > 0)
            QTRY_COMPARE(rig.host.starts.size(), std::size_t(connects));
        QTest::qWait(100); // a second connect would have started by now
        QCOMPARE(rig.host.starts.size(), std::size_t(connects));
        QCOMPARE(binder.autoConnectTried(), connects > 0);
    }

    // A job that outlives its binder does not leave the flag up.
    void pingingEndsWithTheBinder()
    {
        ScriptedBackend backend;
        Profile profile;
        QVERIFY(profile.saveSession());
        ScriptedPings pings; // nothing answers: the job pauses before its second pass
        Rig rig(profile, backend.baseUrl(), RigOptions{&pings});
        QVERIFY(rig.catalogueSettled());
        auto binder = std::make_unique<ConnectionBinder>(*rig.context, ConnectionBinder::Timing{300000ms, 6000ms, 300ms, 8000ms});
        binder->pingFleet();
        QTRY_COMPARE(rig.context->probeStats().value().size(), std::size_t(3)); // the first pass is done
        QVERIFY(rig.context->pinging().value());
        binder.reset();
        QTRY_VERIFY(!rig.context->pinging().value());
    }

    void binder_pingsTheFleetOnceAndMergesTheLowest()
    {
        Profile profile;
        ScriptedPings pings;
        pings.delay = 2ms;
        Rig rig(profile, m_backend.baseUrl(), RigOptions{&pings});
        QVERIFY(signUp(rig.context->auth(), QStringLiteral("binder")));
        QVERIFY(QTest::qWaitFor([&] { return !rig.context->servers().value().empty(); }, 20000));
        const std::vector<RelayServer> fleet = rig.context->currentCatalogue()->servers;
        for (std::size_t i = 0; i < fleet.size(); ++i)
            pings.byPort[QString::number(fleet[i].endpoint.port)] = 40 + int(i);

        ConnectionBinder binder(*rig.context, ConnectionBinder::Timing{300000ms, 6000ms, 10ms, 8000ms});
        // Three callers at once share one job: three direct attempts per server, once.
        auto a = binder.pingFleet();
        auto b = binder.pingFleet();
        auto c = binder.pingFleet();
        QVERIFY(rig.context->pinging().value());
        QVERIFY(succeeds(std::move(a)));
        QVERIFY(succeeds(std::move(b)));
        QVERIFY(succeeds(std::move(c)));
        QVERIFY(!rig.context->pinging().value());
        const int callsAfterFirst = pings.icmpCalls;
        QCOMPARE(callsAfterFirst, 3 * int(fleet.size()));
        QCOMPARE(rig.context->pingMap().value().size(), fleet.size());
        QCOMPARE(rig.context->pingMap().value().at(fleet[0].id), 40);
        QCOMPARE(rig.context->probeStats().value().at(fleet[0].id), (ProbeStat{0, 3}));
        QCOMPARE(readCachedPings(profile.preferences), rig.context->pingMap().value());

        // Everything measured: a plain run has nothing to do.
        QVERIFY(succeeds(binder.pingFleet()));
        QCOMPARE(pings.icmpCalls, callsAfterFirst);

        // An improve run takes new values even when larger; later values of that run keep the lowest.
        for (auto &[port, ms] : pings.byPort)
            ms += 100;
        QVERIFY(succeeds(binder.pingFleet(true)));
        QCOMPARE(rig.context->pingMap().value().at(fleet[0].id), 140);
    }
};

} // namespace
} // namespace zarn

QTEST_GUILESS_MAIN(zarn::AppStateTest)
#include "app_state_test.moc"
