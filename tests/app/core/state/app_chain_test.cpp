// The signed-in client end to end on one machine: the local backend serves the catalogue, the
// fleet is pinged through a private stand-in core, and the start action brings a tunnel up through
// the real tunnel channels and supervisor; the stop action takes it down.
#include "backend_process.h"
#include "host_test_support.h"
#include "run_task.h"

#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "host/tunnel_channels.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace zarn {
namespace {

bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

QStringList probeFiles()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("zarn-probe-*.json")}, QDir::Files);
}

class AppChainTest : public QObject {
    Q_OBJECT

private slots:
    void signedInClientPingsConnectsAndStops()
    {
        if (!platform::isElevated())
            QSKIP("starting a core needs root or CAP_NET_ADMIN");
        // Every relay of the demo fleet sits on loopback (some by name); the stand-in core adds 60 ms to each.
        host::test::ScopedEnvironment delays("ZARN_STUB_DELAY_MS", "127.0.0.1=60,localhost=60");
        host::test::ScopedEnvironment figures("ZARN_STUB_TRAFFIC", "200:2000");

        QTemporaryDir dir;
        BackendProcess backend;
        QString error;
        QVERIFY2(backend.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("backend.json")),
                                QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")},
                               &error),
                 qPrintable(error));
        const QStringList leftBefore = probeFiles();

        host::test::CoreFolders folders;
        folders.installStubCore();
        auto post = [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); };
        channel::MessengerPair messengers = channel::makeMessengerPair(post);
        host::CoreSupervisor supervisor(folders.paths());
        auto channels = host::RegisterTunnelChannels(*messengers.host, supervisor, post);

        PreferenceStore preferences(dir.filePath(QStringLiteral("prefs.ini")));
        KeyringProtectedStore secrets(KeyringProtectedStore::Backend::fileOnly, dir.filePath(QStringLiteral("secrets")));
        AppContext::Settings settings;
        settings.apiBaseUrl = backend.baseUrl();
        settings.engine.controller.port = host::test::freeLoopbackPort();
        // The local backend's check, named as the client names it (the stand-in asks it in plain HTTP).
        settings.engine.controller.checkUrl = backend.baseUrl(QStringLiteral("https")) + QStringLiteral("/generate_204");
        settings.core = SingBoxLocator(folders.program());
        settings.probe.checkUrl = settings.engine.controller.checkUrl;
        settings.probe.utcOffsetSeconds = 0;
        AppContext context(preferences, secrets, *messengers.app, settings);
        ConnectionBinder binder(context);

        AuthController &auth = context.auth();
        QVERIFY(ok(auth.requestCode(QStringLiteral("chain@zarn.test"))) && auth.devCode());
        QVERIFY(ok(auth.verifyCode(*auth.devCode())));
        QVERIFY(ok(auth.setCredentials(QStringLiteral("chain"), QStringLiteral("password-1"))));
        QVERIFY(QTest::qWaitFor([&] { return !context.servers().value().empty(); }, 20000));

        // The fleet through the private core: every relay measured at its simulated delay.
        QVERIFY(succeeds(binder.pingFleet(true)));
        const PingMap pings = context.pingMap().value();
        QCOMPARE(pings.size(), context.servers().value().size());
        for (const auto &[id, ms] : pings)
            QVERIFY2(ms >= 60 && ms < 400, qPrintable(QString::fromStdString(id) + QStringLiteral(" %1").arg(ms)));
        QCOMPARE(probeFiles(), leftBefore);
        QVERIFY(host::test::processesRunning(folders.core()).empty());
        QCOMPARE(readCachedPings(preferences), pings);

        // Start and stop through the actions: a real core comes up and goes away.
        QVERIFY(succeeds(context.settings().setSelectedServerId(QStringLiteral("jp-tokyo"))));
        QVERIFY(succeeds(startZarnTunnel(context)));
        QTRY_VERIFY(context.vpnStatus().value() && context.vpnStatus().value()->phase == VpnPhase::connected);
        QCOMPARE(host::test::processesRunning(folders.core()).size(), std::size_t(1));
        // The binder holds the connected server's latency once the tunnel measured it.
        QTRY_VERIFY_WITH_TIMEOUT(context.pinnedPing().value() && !context.pinnedPing().value()->measuring, 8000);
        QCOMPARE(context.pinnedPing().value()->serverId, std::string("jp-tokyo"));

        QVERIFY(succeeds(stopZarnTunnel(context)));
        QTRY_VERIFY(context.vpnStatus().value() && context.vpnStatus().value()->phase == VpnPhase::disconnected);
        QTRY_VERIFY(host::test::processesRunning(folders.core()).empty());
    }
};

} // namespace
} // namespace zarn

QTEST_GUILESS_MAIN(zarn::AppChainTest)
#include "app_chain_test.moc"
