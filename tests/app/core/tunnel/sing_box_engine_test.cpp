// The engine against a scripted host on the channels and a scripted controller on loopback.
#include "fake_controller.h"
#include "fake_host.h"

#include "app/core/tunnel/check_endpoint.h"
#include "app/core/tunnel/portal_check.h"
#include "app/core/tunnel/sing_box_engine.h"
#include "app/core/tunnel/tunnel_error.h"
#include "app/core/tunnel/tunnel_events.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

namespace zarn::test {
namespace {

using channel::EncodableValue;

// QCoro's waitFor does not pass exceptions on: catch them inside the awaited coroutine instead.
struct Outcome {
    std::exception_ptr error;
};

QCoro::Task<Outcome> catching(QCoro::Task<> task)
{
    Outcome outcome;
    try {
        co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// Runs a task to its end; its exception, if any.
std::exception_ptr finish(QCoro::Task<> task)
{
    return QCoro::waitFor(catching(std::move(task))).error;
}

// The failure's code and message.
std::pair<std::string, std::string> failureOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TunnelFailure &f) {
        return {f.code(), f.what()};
    } catch (const EngineStateError &) {
        return {"state", {}};
    } catch (const NoPluginError &) {
        return {"plugin", {}};
    }
    return {};
}

RelayServer relay(const std::string &id)
{
    RelayServer s;
    s.id = id;
    s.city = "City " + id;
    s.cc = "JP";
    s.endpoint.host = "127.0.0.1";
    s.endpoint.port = 40000;
    return s;
}

ServerNode nodeFor(const std::string &id)
{
    ServerNode node;
    node.id = id;
    node.pingMs = 80;
    return node;
}

VpnStatus connecting(VpnStage stage)
{
    return VpnStatus{VpnPhase::connecting, stage, std::nullopt};
}
const VpnStatus kConnected{VpnPhase::connected, std::nullopt, std::nullopt};
const VpnStatus kDisconnected{};
VpnStatus failed(const char *code)
{
    return VpnStatus{VpnPhase::error, std::nullopt, code};
}

ControllerResponse delayAnswer(int ms)
{
    return {200, "{\"delay\":" + QByteArray::number(ms) + "}"};
}
const ControllerResponse kDelayFailed{503, R"({"message":"An error occurred in the delay test"})"};

// Everything a test needs: a messenger pair on this event loop, the scripted host and controller.
struct Rig {
    // `scaled` false keeps the engine's own time limits.
    explicit Rig(bool serveMethods = true, bool scaled = true)
        : messengers(channel::makeMessengerPair(
              [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); })),
          host(*messengers.host, serveMethods), controller([](const ControllerRequest &) { return delayAnswer(42); })
    {
        SingBoxEngine::Settings settings;
        settings.tunnelCheckLimit = 100ms;
        settings.controller.port = controller.port();
        settings.controller.checkUrl = QStringLiteral("https://127.0.0.1:9/generate_204");
        settings.firstRetry = firstRetry;
        settings.maxRetry = 4 * firstRetry;
        settings.maxRecoveries = maxRecoveries;
        settings.healthInterval = 150ms;
        settings.portalRecheck = 100ms;
        settings.portalCheckLimit = 1s;
        if (scaled) {
            settings.startLimit = 400ms;
            settings.stopLimit = 400ms;
            settings.proxyDeadline = 300ms;
            settings.proxyStep = 40ms;
        }
        engine = std::make_unique<SingBoxEngine>(*messengers.app, settings);
        engine->listenStatus(&context, [this](const VpnStatus &s) { statuses.push_back(s); });
        engine->listenTraffic(&context, [this](const TrafficStats &t) { figures.push_back(t); });
    }

    void setCatalogue(std::vector<RelayServer> servers) { engine->setCatalogue(VpnConfig{std::move(servers)}); }

    // Runs connect to its end; the failure code, or "" when it completed normally.
    std::string connect(const std::string &id, ConnectMode mode = ConnectMode::smart)
    {
        return failureOf(finish(engine->connect(nodeFor(id), false, false, mode, TunnelOptions{}))).first;
    }

    // Lets queued deliveries arrive.
    void settle() { QTest::qWait(30); }

    static constexpr std::chrono::milliseconds firstRetry{50};
    static constexpr int maxRecoveries = 3;
    channel::MessengerPair messengers;
    FakeHost host;
    FakeController controller;
    QObject context;
    std::unique_ptr<SingBoxEngine> engine;
    std::vector<VpnStatus> statuses;
    std::vector<TrafficStats> figures;
};

// A host that keeps every call for the test to answer when it chooses; replaces the scripted one's
// methods (its status events still work).
struct HeldCalls {
    explicit HeldCalls(channel::BinaryMessenger &hostEnd) : method(hostEnd, "app.zarn/vpn")
    {
        method.setMethodCallHandler([this](const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> r) {
            (call.method == "start" ? starts : stops).push_back(std::move(r));
        });
    }
    channel::MethodChannel method;
    std::vector<std::unique_ptr<channel::MethodResult>> starts;
    std::vector<std::unique_ptr<channel::MethodResult>> stops;
};

// Runs a task in the background; `done` and `error` once it has ended.
struct Background {
    explicit Background(QCoro::Task<> task) { run(std::move(task)); }
    QCoro::Task<> run(QCoro::Task<> task)
    {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }
    bool done = false;
    std::exception_ptr error;
};

class SingBoxEngineTest : public QObject {
    Q_OBJECT

private slots:
    // The core measures only HTTPS (a plain-http:// address it replaces by its own default), so the
    // check the engine names by default is an https:// address at the check host.
    void theDefaultCheckIsAnHttpsAddressAtTheCheckHost()
    {
        const QByteArray before = qgetenv("ZARN_CHECK_HOST");
        qputenv("ZARN_CHECK_HOST", "check.example:8443");
        const QString named = defaultCheckUrl();
        const QString settings = SingBoxEngine::defaultSettings().controller.checkUrl;
        if (before.isNull())
            qunsetenv("ZARN_CHECK_HOST");
        else
            qputenv("ZARN_CHECK_HOST", before);
        QCOMPARE(named, QStringLiteral("https://check.example:8443/generate_204"));
        QCOMPARE(settings, named);
    }

    void noCatalogue_failsWithoutTouchingTheHost()
    {
        Rig rig;
        QCOMPARE(rig.connect("a"), std::string("state"));
        rig.settle();
        QCOMPARE(rig.statuses.back(), failed("no_endpoint"));
        QVERIFY(rig.host.starts.empty());
        QCOMPARE(rig.host.stops, 0);
    }

    void hostConnectedBeforeTheDelayCheck_isNotPublished()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        rig.host.onStart([](FakeHost &host, const StartCall &, channel::MethodResult &result) {
            host.sendStatus(statusEvent("connected"));
            host.sendStatus(statusEvent("connecting")); // no stage: a handshake
            result.success();
        });
        QCOMPARE(rig.connect("a"), std::string());
        rig.settle();
        const std::vector<VpnStatus> expected = {kDisconnected, connecting(VpnStage::selecting),
                                                 connecting(VpnStage::handshake), connecting(VpnStage::handshake),
                                                 kConnected};
        QCOMPARE(rig.statuses, expected);
        QVERIFY(rig.engine->verified());
    }

    void threeCandidatesWhereTwoFail_connectsWithoutAnError()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b"), relay("c")});
        rig.controller.setHandler([&](const ControllerRequest &) {
            return rig.host.starts.size() < 3 ? kDelayFailed : delayAnswer(50);
        });
        QCOMPARE(rig.connect("a"), std::string());
        rig.settle();
        QCOMPARE(rig.host.starts.size(), std::size_t(3));
        QCOMPARE(rig.host.starts[2].nodeId, std::string("c"));
        QCOMPARE(rig.host.stops, 0);
        int selecting = 0;
        for (const VpnStatus &s : rig.statuses) {
            QVERIFY(s.phase != VpnPhase::error);
            selecting += s == connecting(VpnStage::selecting);
        }
        QCOMPARE(selecting, 3);
        QCOMPARE(rig.statuses.back(), kConnected);
    }

    void everyAttemptCarriesAFreshSecret()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        rig.controller.setHandler([&](const ControllerRequest &) {
            return rig.host.starts.size() < 2 ? kDelayFailed : delayAnswer(50);
        });
        QCOMPARE(rig.connect("a"), std::string());
        const std::string first = rig.host.starts[0].secret();
        const std::string second = rig.host.starts[1].secret();
        QCOMPARE(first.size(), std::size_t(36));
        QVERIFY(std::all_of(first.begin(), first.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
        QVERIFY(first != second);
        QVERIFY(!rig.controller.requests().isEmpty());
        // Every check after the second start carries the second secret; none before it does.
        const QByteArray bearer = "Bearer " + QByteArray::fromStdString(second);
        QCOMPARE(rig.controller.requests().last().authorization, bearer);
        QCOMPARE(rig.controller.requests().first().authorization, "Bearer " + QByteArray::fromStdString(first));
        QVERIFY(rig.controller.requests().first().path.startsWith(
            "/proxies/proxy/delay?timeout=2500&url=https%3A%2F%2F127.0.0.1%3A9%2Fgenerate_204"));
        QCOMPARE(rig.host.starts[0].document["experimental"]["clash_api"]["external_controller"].get<std::string>(),
                 "127.0.0.1:" + std::to_string(rig.controller.port()));
    }

    void needAdminEndsTheWalk()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        rig.host.onStart([](FakeHost &host, const StartCall &, channel::MethodResult &result) {
            host.sendStatus(statusEvent("error", "code", "need_admin"));
            result.error("need_admin", "Zarn needs Administrator rights to create the tunnel.");
        });
        QCOMPARE(rig.connect("a"), std::string("need_admin"));
        rig.settle();
        QCOMPARE(rig.host.starts.size(), std::size_t(1));
        QCOMPARE(rig.statuses.back(), failed("need_admin"));
        // Whatever failed, the last attempt's core goes; without the kill switch the guard goes too.
        QCOMPARE(rig.host.stopGuards, std::vector<std::string>{""});
    }

    // The engine says when the host holds the machine blocked, so that the next run can lift a block
    // a dead window left; lifting asks the host with "release", and never while the user wants a tunnel.
    void theGuardIsKnownToBeHeldAndCanBeLifted()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        std::vector<bool> held;
        QObject::connect(rig.engine.get(), &SingBoxEngine::guardHeldChanged, &rig.context,
                         [&held](bool h) { held.push_back(h); });
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})) == nullptr);
        QCOMPARE(held, std::vector<bool>{true});
        QVERIFY(finish(rig.engine->releaseGuard()) == nullptr); // wanted up: nothing
        QCOMPARE(rig.host.stops, 0);
        QVERIFY(finish(rig.engine->disconnect()) == nullptr);
        QCOMPARE(held, (std::vector<bool>{true, false}));
        QVERIFY(finish(rig.engine->releaseGuard()) == nullptr);
        QCOMPARE(rig.host.stopGuards, (std::vector<std::string>{"", "release"}));
    }

    // With the kill switch on, a connect that fails leaves the machine blocked; a disconnect lets go.
    void aFailedConnectWithTheKillSwitchKeepsTheMachineBlocked()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        rig.host.onStart([](FakeHost &, const StartCall &, channel::MethodResult &result) {
            result.error("tunnel", "Could not start the tunnel.");
        });
        const auto failure = failureOf(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})));
        QCOMPARE(failure.first, std::string("tunnel"));
        QCOMPARE(rig.host.stopGuards, std::vector<std::string>{"blocked"});
        QVERIFY(!finish(rig.engine->disconnect()));
        QCOMPARE(rig.host.stopGuards, (std::vector<std::string>{"blocked", ""}));
    }

    void unreachableEverywhere_stopsThenPublishesOneError()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        rig.controller.setHandler([](const ControllerRequest &) { return kDelayFailed; });
        const auto failure = failureOf(finish(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {})));
        QCOMPARE(failure, std::make_pair(std::string("unreachable"), std::string("City a did not answer.")));
        rig.settle();
        // One stop to look for a network's sign-in page outside the tunnel (none answers here), one
        // with the guard's word before the error.
        QCOMPARE(rig.host.stops, 2);
        QCOMPARE(std::count(rig.statuses.begin(), rig.statuses.end(), failed("unreachable")), 1);
        QCOMPARE(rig.statuses.back(), failed("unreachable"));
    }

    void startNeverAnswered_timesOut()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        // A host that keeps the call and never answers it.
        std::vector<std::unique_ptr<channel::MethodResult>> held;
        channel::MethodChannel method(*rig.messengers.host, "app.zarn/vpn");
        method.setMethodCallHandler([&](const channel::MethodCall &, std::unique_ptr<channel::MethodResult> r) {
            held.push_back(std::move(r));
        });
        const auto failure = failureOf(finish(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {})));
        QCOMPARE(failure, std::make_pair(std::string("connect_timeout"), std::string("City a did not start in time.")));
        QCOMPARE(held.size(), std::size_t(2)); // the start, and the stop that lets its core go
    }

    void noPlugin_publishesAndThrows()
    {
        Rig rig(false);
        rig.setCatalogue({relay("a"), relay("b")});
        QCOMPARE(rig.connect("a"), std::string("plugin"));
        rig.settle();
        QCOMPARE(rig.statuses.back(), failed("no_plugin"));
    }

    void disconnectDuringTheProxyWait_endsQuietly()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        rig.controller.setHandler([](const ControllerRequest &) { return kDelayFailed; });
        auto running = rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {});
        QTRY_VERIFY(!rig.controller.requests().isEmpty());
        QVERIFY(!finish(rig.engine->disconnect()));
        QVERIFY(!finish(std::move(running))); // completes normally
        rig.settle();
        QCOMPARE(rig.host.starts.size(), std::size_t(1)); // no further candidate after a disconnect
        QCOMPARE(rig.host.stops, 2);
        for (const VpnStatus &s : rig.statuses)
            QVERIFY(s.phase != VpnPhase::error);
        QCOMPARE(rig.statuses.back(), kDisconnected);
        QVERIFY(!rig.engine->wantUp());
        QTRY_VERIFY(rig.engine->idle());
    }

    // The traffic feed ends with its core. A core that still answers gets its feed back; a core
    // that ended by itself ends the tunnel, which must not stay shown as up.
    void aCoreThatEndsByItselfEndsTheTunnel()
    {
        Rig rig;
        rig.engine->setAutoReconnect(false);
        rig.setCatalogue({relay("a")});
        QCOMPARE(rig.connect("a"), std::string());
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        // The fake controller ends every feed at once: it is read again while the core answers.
        const auto feeds = [&] {
            return std::count_if(rig.controller.requests().begin(), rig.controller.requests().end(),
                                 [](const ControllerRequest &r) { return r.path.startsWith("/traffic"); });
        };
        QTRY_VERIFY(feeds() >= 3);
        QCOMPARE(rig.statuses.back().phase, VpnPhase::connected);

        rig.figures.clear();
        rig.controller.stop();
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::error);
        QCOMPARE(rig.statuses.back().code.value_or(""), std::string("tunnel"));
        QVERIFY(!rig.figures.empty());
        QCOMPARE(rig.figures.back().downBytes, 0);
        QCOMPARE(rig.figures.back().latencyMs, -1);
        // Nothing reads the controller of a tunnel that is gone, and a new connect starts afresh.
        const qsizetype asked = rig.controller.requests().size();
        QTest::qWait(300);
        QCOMPARE(rig.controller.requests().size(), asked);
    }

    // With auto-reconnect the same core dying brings the tunnel back: reconnecting, then connected
    // through a new core, the kill switch's guard held through every stop.
    void aCoreThatEndsByItselfIsStartedAgain()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})) == nullptr);
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        rig.statuses.clear();

        rig.controller.stop();
        QTRY_COMPARE(rig.statuses.empty() ? VpnStatus{} : rig.statuses.back(), connecting(VpnStage::reconnecting));
        QVERIFY(rig.controller.restart());
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back(), kConnected, 5000);
        for (const VpnStatus &s : rig.statuses)
            QVERIFY2(s.phase == VpnPhase::connected || s == connecting(VpnStage::reconnecting), "every step reads as reconnecting");
        QCOMPARE(rig.host.starts.size(), std::size_t(2));
        QCOMPARE(rig.host.starts.back().nodeId, std::string("a")); // the same relay first
        QVERIFY(rig.engine->wantUp());
        QVERIFY(finish(rig.engine->disconnect()) == nullptr);
        QCOMPARE(rig.host.stopGuards.back(), std::string(""));
    }

    // A tunnel that cannot be brought back stops trying after a bounded number of rounds, shows the
    // error and keeps the machine blocked (kill switch on).
    void reconnectingGivesUpAfterItsRounds()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})) == nullptr);
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        rig.host.onStart([](FakeHost &, const StartCall &, channel::MethodResult &result) {
            result.error("tunnel", "Could not start the tunnel.");
        });
        rig.controller.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back().phase, VpnPhase::error, 10000);
        QCOMPARE(rig.host.starts.size(), std::size_t(1 + rig.maxRecoveries));
        QCOMPARE(rig.host.stopGuards.back(), std::string("blocked"));
        QVERIFY(!rig.engine->wantUp());
        QTRY_VERIFY(rig.engine->idle());
    }

    // The network going away while connected waits for it (the guard kept); its return reconnects.
    void theNetworkGoingAndComingBack()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})) == nullptr);
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        rig.engine->networkChanged(false);
        QTRY_COMPARE(rig.statuses.back(), connecting(VpnStage::waitingForNetwork));
        QTRY_COMPARE(rig.host.stopGuards, std::vector<std::string>{"blocked"});
        QTest::qWait(3 * rig.firstRetry.count()); // no attempt while there is no network
        QCOMPARE(rig.host.starts.size(), std::size_t(1));
        rig.engine->networkChanged(true);
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back(), kConnected, 5000);
        QCOMPARE(rig.host.starts.size(), std::size_t(2));
    }

    // A relay that stops answering while the tunnel is idle is left for the next candidate.
    void aDeadRelayIsLeftForTheNext()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::fixed, {})) == nullptr);
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        // From now on only relay b's core answers delay checks.
        rig.controller.setHandler([&rig](const ControllerRequest &request) {
            if (request.path.startsWith("/traffic"))
                return ControllerResponse{200, {}};
            return rig.host.starts.back().nodeId == "b" ? delayAnswer(42) : kDelayFailed;
        });
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.starts.size(), std::size_t(2), 5000);
        QCOMPARE(rig.host.starts.back().nodeId, std::string("b"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back(), kConnected, 5000);
    }

    // A network that starts to hold traffic for its sign-in page is told apart from a dead relay: the
    // tunnel waits for the user, the block opened to the check's host only (and to the page's once the
    // user asks), and comes back by itself once the network lets traffic through.
    void aSignInPageHoldsTheTunnelUntilPassed()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        bool portal = false;
        FakeController network([&portal](const ControllerRequest &request) {
            if (!request.path.startsWith("/generate_204"))
                return ControllerResponse{404, {}};
            return portal ? ControllerResponse{302, {}, "http://127.0.0.2/login"} : ControllerResponse{204, {}};
        });
        qputenv("ZARN_CHECK_HOST", "127.0.0.1:" + QByteArray::number(network.port()));
        const auto unset = qScopeGuard([] { qunsetenv("ZARN_CHECK_HOST"); });
        QVERIFY(finish(rig.engine->connect(nodeFor("a"), false, true, ConnectMode::fixed, {})) == nullptr);
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);

        portal = true;
        rig.controller.setHandler([&portal](const ControllerRequest &request) {
            if (request.path.startsWith("/traffic"))
                return ControllerResponse{200, {}};
            return portal ? kDelayFailed : delayAnswer(42);
        });
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back(), connecting(VpnStage::signInRequired), 5000);
        QCOMPARE(rig.engine->signInPage(), QUrl(QStringLiteral("http://127.0.0.2/login")));
        QCOMPARE(rig.host.starts.size(), std::size_t(1)); // no relay is tried while the network holds all
        QCOMPARE(rig.host.stopGuards.back(), std::string("blocked"));
        QCOMPARE(rig.host.stopOpenings.back(), std::string("127.0.0.1"));
        QVERIFY(QCoro::waitFor(rig.engine->allowSignInPage()));
        QCOMPARE(rig.host.stopOpenings.back(), std::string("127.0.0.1 127.0.0.2"));
        QCOMPARE(rig.statuses.back(), connecting(VpnStage::signInRequired));

        portal = false;
        QTRY_COMPARE_WITH_TIMEOUT(rig.statuses.back(), kConnected, 8000);
        QCOMPARE(rig.host.starts.size(), std::size_t(2));
        QCOMPARE(rig.host.starts.back().nodeId, std::string("a"));
        QVERIFY(finish(rig.engine->disconnect()) == nullptr);
        QCOMPARE(rig.host.stopOpenings.back(), std::string());
        QTRY_VERIFY(rig.engine->idle());
    }

    // A connect on a network that holds everything for its page (here the page itself in place of the
    // check) ends waiting for it rather than in an error, once every relay was tried.
    void aConnectThatFindsASignInPageWaitsForIt()
    {
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        FakeController network([](const ControllerRequest &) { return ControllerResponse{200, "<html>sign in</html>"}; });
        qputenv("ZARN_CHECK_HOST", "127.0.0.1:" + QByteArray::number(network.port()));
        const auto unset = qScopeGuard([] { qunsetenv("ZARN_CHECK_HOST"); });
        rig.controller.setHandler([](const ControllerRequest &) { return kDelayFailed; });
        QCOMPARE(rig.connect("a", ConnectMode::fixed), std::string());
        rig.settle();
        QCOMPARE(rig.statuses.back(), connecting(VpnStage::signInRequired));
        QCOMPARE(rig.engine->signInPage(), portalCheckUrl());
        QCOMPARE(rig.host.starts.size(), std::size_t(2));
        QCOMPARE(rig.host.stopOpenings.back(), std::string()); // no kill switch: nothing blocked, nothing to open
        QVERIFY(finish(rig.engine->disconnect()) == nullptr);
        QCOMPARE(rig.statuses.back(), kDisconnected);
        QTRY_VERIFY(rig.engine->idle());
    }

    void judgingTheCheck_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<qint64>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("page");
        const QString check = QStringLiteral("http://check.test/generate_204");
        const int open = int(PortalFinding::Kind::open), portal = int(PortalFinding::Kind::portal),
                  unknown = int(PortalFinding::Kind::unknown);
        QTest::newRow("204") << 204 << QByteArray() << qint64(0) << open << QString();
        QTest::newRow("200, empty") << 200 << QByteArray() << qint64(0) << open << QString();
        QTest::newRow("200, a page") << 200 << QByteArray() << qint64(900) << portal << check;
        QTest::newRow("302 to a page") << 302 << QByteArray("https://wifi.example/login?x=1") << qint64(0) << portal
                                       << QStringLiteral("https://wifi.example/login?x=1");
        QTest::newRow("302, relative") << 302 << QByteArray("/login") << qint64(0) << portal
                                       << QStringLiteral("http://check.test/login");
        QTest::newRow("302 to a script") << 302 << QByteArray("javascript:alert(1)") << qint64(0) << portal << check;
        QTest::newRow("302 to a file") << 302 << QByteArray("file:///etc/passwd") << qint64(0) << portal << check;
        QTest::newRow("302 to another scheme") << 303 << QByteArray("ms-settings:network") << qint64(0) << portal << check;
        QTest::newRow("302 without a place") << 302 << QByteArray() << qint64(0) << portal << check;
        QTest::newRow("511") << 511 << QByteArray() << qint64(40) << portal << check;
        QTest::newRow("404") << 404 << QByteArray() << qint64(40) << unknown << QString();
        QTest::newRow("502") << 502 << QByteArray() << qint64(0) << unknown << QString();
    }

    void judgingTheCheck()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(qint64, body);
        QFETCH(int, kind);
        QFETCH(QString, page);
        const PortalFinding finding =
            judgePortalAnswer(status, location, body, QUrl(QStringLiteral("http://check.test/generate_204")));
        QCOMPARE(int(finding.kind), kind);
        QCOMPARE(finding.signInPage.toString(), page);
    }

    // A new connect replaces the core: the old feed ends as it should and must not end the new attempt.
    void theOldFeedEndingDoesNotCancelANewConnect()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        QCOMPARE(rig.connect("a"), std::string());
        QTRY_COMPARE(rig.statuses.back().phase, VpnPhase::connected);
        // The next core never opens its controller.
        rig.controller.stop();
        const std::string code = rig.connect("a");
        QVERIFY(!code.empty());
        rig.settle();
        QCOMPARE(rig.statuses.back().phase, VpnPhase::error);
        QCOMPARE(rig.statuses.back().code.value_or(""), code);
    }

    void hostStatusRules()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        QCOMPARE(rig.connect("a"), std::string());
        rig.settle();
        const std::size_t before = rig.statuses.size();
        rig.host.sendStatus(statusEvent("disconnecting"));            // ignored
        rig.host.sendStatus(EncodableValue(R"({"phase":"connecting","stage":"warp"})")); // JSON text, unknown stage
        rig.host.sendStatus(EncodableValue(7));                         // not a map: ignored
        rig.settle();
        QCOMPARE(rig.statuses.size(), before + 1);
        QCOMPARE(rig.statuses.back(), connecting(VpnStage::handshake));

        rig.host.sendStatus(channel::EncodableMap{{EncodableValue("phase"), EncodableValue("connected")},
                                                  {EncodableValue("code"), EncodableValue("user_stop")}});
        rig.settle();
        QCOMPARE(rig.statuses.back(), kDisconnected);
        QVERIFY(!rig.engine->wantUp());
        rig.host.sendStatus(statusEvent("connected")); // no longer verified
        rig.settle();
        QCOMPARE(rig.statuses.back(), kDisconnected);
    }

    // A second connect while the first one's start is still pending: the first must neither stop the
    // second's tunnel nor publish over it, with or without a disconnect between the two.
    void aStaleAttemptNeverStopsANewerTunnel_data()
    {
        QTest::addColumn<bool>("disconnectBetween");
        QTest::newRow("disconnect, then connect again") << true;
        QTest::newRow("connect again at once") << false;
    }
    void aStaleAttemptNeverStopsANewerTunnel()
    {
        QFETCH(bool, disconnectBetween);
        Rig rig;
        rig.setCatalogue({relay("a"), relay("b")});
        HeldCalls held(*rig.messengers.host);
        auto first = std::make_unique<Background>(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::fixed, {}));
        QTRY_COMPARE(held.starts.size(), std::size_t(1));
        if (disconnectBetween) {
            auto stop = std::make_unique<Background>(rig.engine->disconnect());
            QTRY_COMPARE(held.stops.size(), std::size_t(1));
            held.stops.back()->success();
            QTRY_VERIFY(stop->done);
        }
        auto second = std::make_unique<Background>(rig.engine->connect(nodeFor("b"), false, false, ConnectMode::fixed, {}));
        QTRY_COMPARE(held.starts.size(), std::size_t(2));
        const std::size_t stopsBefore = held.stops.size();

        // The first start succeeds only now, while the second one is pending.
        held.starts[0]->success();
        QTRY_VERIFY(first->done);
        QVERIFY(!first->error);
        rig.settle();
        QCOMPARE(held.stops.size(), stopsBefore);
        QVERIFY(!rig.engine->verified());
        QCOMPARE(rig.statuses.back(), connecting(VpnStage::selecting));

        held.starts[1]->success();
        QTRY_VERIFY(second->done);
        QVERIFY(!second->error);
        rig.settle();
        QCOMPARE(held.stops.size(), stopsBefore);
        QCOMPARE(rig.statuses.back(), kConnected);
        QVERIFY(rig.engine->wantUp());
        QCOMPARE(std::count(rig.statuses.begin(), rig.statuses.end(), kConnected), 1);
    }

    void disconnectDuringTheStopAfterUnreachable_endsDisconnected()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        rig.controller.setHandler([](const ControllerRequest &) { return kDelayFailed; });
        HeldCalls held(*rig.messengers.host);
        Background connect(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {}));
        QTRY_COMPARE(held.starts.size(), std::size_t(1));
        held.starts[0]->success();
        // Nothing answers the delay checks: the engine stops the core before it reports the failure.
        QTRY_COMPARE(held.stops.size(), std::size_t(1));
        Background stop(rig.engine->disconnect());
        QTRY_COMPARE(held.stops.size(), std::size_t(2));
        held.stops[1]->success();
        QTRY_VERIFY(stop.done);
        held.stops[0]->success();
        QTRY_VERIFY(connect.done);
        QVERIFY(!connect.error);
        rig.settle();
        for (const VpnStatus &s : rig.statuses)
            QVERIFY(s.phase != VpnPhase::error);
        QCOMPARE(rig.statuses.back(), kDisconnected);
    }

    // A failure while starting that is none of the engine's own still ends the connecting status.
    void anUnexpectedThrowWhileStartingStillPublishesAStatus()
    {
        Rig rig;
        RelayServer broken = relay("a");
        broken.endpoint.host = "\xff\xfe"; // not UTF-8: the document cannot be written
        rig.setCatalogue({broken});
        const std::exception_ptr error = finish(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {}));
        QVERIFY(error);
        rig.settle();
        QCOMPARE(rig.statuses.back(), failed("tunnel"));
        QVERIFY(rig.host.starts.empty());
    }

    // What the host's status events do, by the engine's state when they arrive.
    void hostEventsByEngineState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("published");
        // While a connect waits for the host, the core stopping between candidates is no news.
        QTest::newRow("disconnected while connecting") << "connecting" << "disconnected" << false;
        QTest::newRow("disconnected while connected") << "connected" << "disconnected" << true;
        QTest::newRow("disconnected when nothing is wanted") << "stopped" << "disconnected" << true;
        QTest::newRow("connected while connecting, unverified") << "connecting" << "connected" << false;
        // Verified once, but the host reported the tunnel gone: it does not come back by itself.
        QTest::newRow("connected after the tunnel dropped") << "dropped" << "connected" << false;
        QTest::newRow("connecting after a stop") << "stopped" << "connecting" << true;
        QTest::newRow("error while connected") << "connected" << "error" << true;
        QTest::newRow("disconnecting while connected") << "connected" << "disconnecting" << false;
    }
    void hostEventsByEngineState()
    {
        QFETCH(QString, state);
        QFETCH(QString, event);
        QFETCH(bool, published);
        Rig rig;
        rig.setCatalogue({relay("a")});
        HeldCalls held(*rig.messengers.host);
        Background connect(rig.engine->connect(nodeFor("a"), false, false, ConnectMode::smart, {}));
        QTRY_COMPARE(held.starts.size(), std::size_t(1));
        if (state != QLatin1String("connecting")) {
            held.starts[0]->success();
            QTRY_VERIFY(connect.done);
            QVERIFY(rig.engine->verified());
        }
        if (state == QLatin1String("stopped")) {
            Background stop(rig.engine->disconnect());
            QTRY_COMPARE(held.stops.size(), std::size_t(1));
            held.stops[0]->success();
            QTRY_VERIFY(stop.done);
        } else if (state == QLatin1String("dropped")) {
            rig.host.sendStatus(statusEvent("disconnected"));
            QTRY_COMPARE(rig.statuses.back(), kDisconnected);
            QVERIFY(rig.engine->wantUp() && rig.engine->verified());
        }
        rig.settle();
        const std::size_t before = rig.statuses.size();
        const VpnStatus last = rig.statuses.back();
        const QByteArray phase = event.toLatin1();
        rig.host.sendStatus(statusEvent(phase.constData()));
        rig.settle();
        QCOMPARE(rig.statuses.size(), before + (published ? 1 : 0));
        if (!published)
            QCOMPARE(rig.statuses.back(), last);
        else
            QCOMPARE(int(rig.statuses.back().phase), int(decodeStatus(channel::EncodableValue(statusEvent(phase.constData())))->phase));
        if (!connect.done) {
            held.starts[0]->error("need_admin", "rights");
            QTRY_VERIFY(connect.done);
        }
    }

    // The tunnel's latency: four reads through the controller, the first ignored, the smallest of
    // 35 ms or more kept, else the relay's fleet ping when that is measured.
    void latencySample_data()
    {
        QTest::addColumn<QList<int>>("reads"); // -1: the read fails
        QTest::addColumn<int>("fleetPing");
        QTest::addColumn<int>("latency"); // -1: no latency is published
        QTest::newRow("smallest of the last three") << QList<int>{50, 60, 42, 70} << 80 << 42;
        QTest::newRow("the first read does not count") << QList<int>{36, 90, 70, 80} << 80 << 70;
        QTest::newRow("below 35 does not count") << QList<int>{40, 34, 90, 1} << 80 << 90;
        QTest::newRow("nothing counts: the fleet ping") << QList<int>{40, 34, 20, 1} << 80 << 80;
        QTest::newRow("every read fails: the fleet ping") << QList<int>{-1, -1, -1, -1} << 80 << 80;
        QTest::newRow("no fleet ping either") << QList<int>{-1, -1, -1, -1} << 34 << -1;
    }
    void latencySample()
    {
        QFETCH(QList<int>, reads);
        QFETCH(int, fleetPing);
        QFETCH(int, latency);
        Rig rig;
        rig.setCatalogue({relay("a")});
        int served = 0;
        rig.controller.setHandler([&](const ControllerRequest &request) {
            if (request.path.startsWith("/traffic") || request.path == "/")
                return ControllerResponse{200, {}};
            if (request.path.contains("timeout=2500")) // the connect's own check
                return delayAnswer(50);
            const int ms = reads.value(served++, -1);
            return ms < 0 ? kDelayFailed : delayAnswer(ms);
        });
        ServerNode node = nodeFor("a");
        node.pingMs = fleetPing;
        QVERIFY(!finish(rig.engine->connect(node, false, false, ConnectMode::smart, {})));
        QTRY_COMPARE(served, 4);
        rig.settle();
        QVERIFY(!rig.figures.empty());
        QCOMPARE(rig.figures.front().latencyMs, -1); // the watch starts from nothing
        QCOMPARE(rig.figures.back().latencyMs, latency);
    }

    void timeLimitsAreTheEnginesOwn()
    {
        const SingBoxEngine::Settings defaults = SingBoxEngine::defaultSettings();
        QCOMPARE(defaults.startLimit, std::chrono::milliseconds(120000));
        QCOMPARE(defaults.stopLimit, std::chrono::milliseconds(2000));
        QCOMPARE(defaults.proxyDeadline, std::chrono::milliseconds(12000));
        QCOMPARE(defaults.proxyStep, std::chrono::milliseconds(400));
        QCOMPARE(defaults.trafficTick, std::chrono::milliseconds(1000));
        QCOMPARE(defaults.controller.port, 9090);
    }

    void disconnectEndsWithinTwoSecondsWhenTheHostNeverAnswers()
    {
        Rig rig(true, false);
        HeldCalls held(*rig.messengers.host);
        QElapsedTimer timer;
        timer.start();
        Background stop(rig.engine->disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(stop.done, 5000);
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 1900 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QCOMPARE(held.stops.size(), std::size_t(1));
        QCOMPARE(rig.statuses.back(), kDisconnected);
    }

    void newListenerGetsTheLastStatusFirst()
    {
        Rig rig;
        rig.setCatalogue({relay("a")});
        QCOMPARE(rig.connect("a"), std::string());
        std::vector<VpnStatus> late;
        QObject context;
        rig.engine->listenStatus(&context, [&](const VpnStatus &s) { late.push_back(s); });
        QTRY_COMPARE(late.size(), std::size_t(1));
        QCOMPARE(late.front(), kConnected);
    }
};

} // namespace
} // namespace zarn::test

QTEST_GUILESS_MAIN(zarn::test::SingBoxEngineTest)
#include "sing_box_engine_test.moc"
