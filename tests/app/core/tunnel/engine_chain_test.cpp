// The whole chain in one process: the engine talks over real tunnel channels to the host's
// supervisor, which runs the stand-in core as a child process; the engine checks the core's
// controller over loopback HTTP.
#include "fake_controller.h"
#include "host_test_support.h"

#include "app/core/tunnel/sing_box_engine.h"
#include "app/core/tunnel/tunnel_error.h"
#include "host/tunnel_channels.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

namespace zarn::test {
namespace {

// Turns the outcome of a task into text that QCOMPARE can check: empty for success, the failure's
// code for a TunnelFailure, and "unexpected: " plus what() for other standard exceptions. The
// prefix keeps an unrelated exception from passing for an expected code such as "tun_busy".
QCoro::Task<std::string> failureCode(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const TunnelFailure &f) {
        co_return f.code();
    } catch (const std::exception &e) {
        co_return std::string("unexpected: ") + e.what();
    }
    co_return std::string();
}

// Tells only whether something accepts a TCP connection on the port; no HTTP request is sent. The
// call blocks for up to 200 ms and the socket closes on return, so QTRY_VERIFY can repeat it while
// a core goes down.
bool controllerAnswers(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

class EngineChainTest : public QObject {
    Q_OBJECT

    struct Chain {
        // throughHelper: the window's way when it runs as an ordinary user on Linux: the channels
        // forward to the tunnel helper, which the test starts itself in place of pkexec.
        explicit Chain(bool throughHelper = false)
            : messengers(channel::makeMessengerPair(
                  [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); })),
              supervisor(folders.paths()),
              check([](const ControllerRequest &) { return ControllerResponse{204, {}}; })
        {
            folders.installStubCore();
            host::HelperCommand helperCommand;
            if (throughHelper) {
                // Kept as a member so the variable stays set for as long as the chain may launch a
                // helper.
                helperRuntime = std::make_unique<host::test::ScopedEnvironment>("ZARN_HELPER_RUNTIME_DIR",
                                                                                folders.data().string());
                helperCommand = [this, helper = folders.installTunnelHelper()] {
                    // The command captures `this`, so the chain must stay where it was built. The
                    // count lets a test prove how often a helper was launched.
                    ++helperLaunches;
                    return std::vector<std::string>{helper.string()};
                };
            }
            // Tasks are queued on the application's thread, so they run only while an event loop
            // turns, never inside the call that posts them.
            const auto post = [](std::function<void()> task) {
                QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
            };
            channels = throughHelper ? host::ServeTunnelChannels(*messengers.host, supervisor, post, helperCommand)
                                     : host::RegisterTunnelChannels(*messengers.host, supervisor, post);
            SingBoxEngine::Settings settings = SingBoxEngine::defaultSettings();
            controllerPort = host::test::freeLoopbackPort();
            settings.controller.port = controllerPort;
            // The check goes to the local fake controller, which answers every request with 204,
            // so it needs no outside network.
            settings.controller.checkUrl = QStringLiteral("https://127.0.0.1:%1/generate_204").arg(check.port());
            engine = std::make_unique<SingBoxEngine>(*messengers.app, settings);
            engine->listenStatus(&context, [this](const VpnStatus &s) { statuses.push_back(s); });
            engine->listenTraffic(&context, [this](const TrafficStats &t) { traffic.emplace_back(timer.elapsed(), t); });
            RelayServer relay;
            relay.id = "jp-tokyo";
            relay.city = "Tokyo";
            relay.cc = "JP";
            relay.endpoint.host = "127.0.0.1";
            relay.endpoint.port = 40001;
            engine->setCatalogue(VpnConfig{{relay}});
            timer.start();
        }
        ~Chain()
        {
            // The engine goes first: its listeners write to `statuses` and `traffic`, which are
            // declared after it and would otherwise be destroyed before it. The channels follow
            // while the messengers and the supervisor they were given still exist.
            engine.reset();
            channels.reset();
        }

        std::string connect()
        {
            ServerNode node;
            node.id = "jp-tokyo";
            // waitFor turns an event loop until the task ends, which lets the queued channel
            // messages through in the meantime.
            return QCoro::waitFor(failureCode(engine->connect(node, false, false, ConnectMode::smart, {})));
        }

        // Members are built in this order: the supervisor takes its paths from `folders`, so
        // `folders` must come before it.
        host::test::CoreFolders folders;
        channel::MessengerPair messengers;
        host::CoreSupervisor supervisor;
        std::unique_ptr<host::test::ScopedEnvironment> helperRuntime;
        int helperLaunches = 0;
        std::unique_ptr<host::TunnelService> channels;
        FakeController check;
        int controllerPort = 0;
        QObject context;
        std::unique_ptr<SingBoxEngine> engine;
        std::vector<VpnStatus> statuses;
        std::vector<std::pair<qint64, TrafficStats>> traffic;
        QElapsedTimer timer;
    };

private slots:
    // Qt Test runs this before each test function, so without the rights each one is skipped
    // rather than failed.
    void init()
    {
        if (!platform::isElevated())
            QSKIP("starting a core needs root or CAP_NET_ADMIN");
    }

    void connectWatchDisconnect()
    {
        // Set before the chain so that a core started later inherits it, and restored only after
        // the chain is gone. The 1000 in it is the download rate expected further down.
        host::test::ScopedEnvironment figures("ZARN_STUB_TRAFFIC", "100:1000");
        Chain chain;
        QCOMPARE(chain.connect(), std::string());
        QCOMPARE(chain.engine->lastStatus().phase, VpnPhase::connected);
        QVERIFY(controllerAnswers(chain.controllerPort));

        // Feed figures: coalesced to at most one a second, totals growing.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(chain.traffic.begin(), chain.traffic.end(),
                                               [](const auto &t) { return t.second.downBytes > 0; }) >= 2,
                                 6000);
        std::vector<std::pair<qint64, TrafficStats>> fed;
        for (const auto &t : chain.traffic)
            if (t.second.downBytes > 0)
                fed.push_back(t);
        for (std::size_t i = 1; i < fed.size(); ++i) {
            // 900 ms leaves slack for timer jitter around one second. A closer pair passes only if
            // the latency changed: 300 ms apart with equal latency fails.
            QVERIFY2(fed[i].first - fed[i - 1].first >= 900 || fed[i].second.latencyMs != fed[i - 1].second.latencyMs,
                     "feed figures come at most once a second");
            QVERIFY(fed[i].second.downBytes >= fed[i - 1].second.downBytes);
        }
        // With exactly two samples equal totals are accepted; from three on, the last must exceed
        // the first.
        QVERIFY(fed.back().second.downBytes > fed.front().second.downBytes || fed.size() == 2);
        QCOMPARE(fed.back().second.downRates.back(), 1000.0);
        QTRY_VERIFY(chain.traffic.back().second.latencyMs >= 0 || chain.traffic.size() > 3);

        QCoro::waitFor(chain.engine->disconnect());
        // The status reaches the listener through its own notice, so it is polled for even though
        // the disconnect has finished.
        QTRY_COMPARE(chain.statuses.back(), VpnStatus{});
        QCOMPARE(chain.traffic.back().second, TrafficStats{});
        // The core is gone: its controller no longer accepts connections.
        QTRY_VERIFY(!controllerAnswers(chain.controllerPort));
        QTRY_VERIFY(chain.engine->idle());
    }

    void connectsThroughTheHelper()
    {
        Chain chain(true);
        QCOMPARE(chain.connect(), std::string());
        QCOMPARE(chain.engine->lastStatus().phase, VpnPhase::connected);
        // One connect must cost exactly one helper launch.
        QCOMPARE(chain.helperLaunches, 1);
        QVERIFY(controllerAnswers(chain.controllerPort));
        // The helper's files, not the window's: the core's log is in its runtime folder.
        QVERIFY(std::filesystem::exists(chain.folders.logFile()));

        QCoro::waitFor(chain.engine->disconnect());
        QTRY_COMPARE(chain.statuses.back(), VpnStatus{});
        QTRY_VERIFY(!controllerAnswers(chain.controllerPort));
    }

    void startFailureIsPublishedWithItsCode()
    {
        host::test::ScopedEnvironment fail("ZARN_STUB_FAIL", "configure tun interface: Cannot create a file when that file already exists.");
        Chain chain;
        // The core's error text comes back as a code, and the same code must appear both in the
        // exception from connect and in the published status.
        QCOMPARE(chain.connect(), std::string("tun_busy"));
        QTRY_COMPARE(chain.statuses.back(), (VpnStatus{VpnPhase::error, std::nullopt, "tun_busy"}));
    }
};

} // namespace
} // namespace zarn::test

QTEST_GUILESS_MAIN(zarn::test::EngineChainTest)
#include "engine_chain_test.moc"
