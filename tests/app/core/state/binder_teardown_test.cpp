// The application closing while a fleet round is still measuring: the binder and the state go, the
// round runs on by itself, and its late results must touch neither (under the address sanitizer a
// late write into the state that went is a failure).
#include "backend_process.h"
#include "run_task.h"

#include "fake_host.h"
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace zarn {
namespace {

bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

class BinderTeardownTest : public QObject {
    Q_OBJECT

private slots:
    void aRoundOutlivingTheBinderAndTheStateTouchesNeither()
    {
        QTemporaryDir dir;
        BackendProcess backend;
        QString error;
        QVERIFY2(backend.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("state.json")),
                                QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")},
                               &error),
                 qPrintable(error));
        PreferenceStore preferences(dir.filePath(QStringLiteral("prefs.ini")));
        KeyringProtectedStore secrets(KeyringProtectedStore::Backend::fileOnly, dir.filePath(QStringLiteral("secrets")));
        channel::MessengerPair messengers = channel::makeMessengerPair(
            [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
        test::FakeHost host(*messengers.host);

        AppContext::Settings settings;
        settings.apiBaseUrl = backend.baseUrl();
        settings.core = SingBoxLocator(dir.filePath(QStringLiteral("no-core")).toStdString());
        settings.probe.utcOffsetSeconds = 0;
        int answered = 0;
        // Every direct measurement takes 300 ms and then reports 80 ms.
        settings.probe.steps.icmp = [](QString, int) -> QCoro::Task<int> { co_return -1; };
        settings.probe.steps.tcpRtt = [&answered](QString, int, int) -> QCoro::Task<int> {
            co_await QCoro::sleepFor(300ms);
            ++answered;
            co_return 80;
        };
        auto owned = std::make_unique<AppContext>(preferences, secrets, *messengers.app, settings);
        AppContext &context = *owned;
        AuthController &auth = context.auth();
        QVERIFY(ok(auth.requestCode(QStringLiteral("teardown@zarn.test"))) && auth.devCode());
        QVERIFY(ok(auth.verifyCode(*auth.devCode())));
        QVERIFY(ok(auth.setCredentials(QStringLiteral("teardown"), QStringLiteral("password-1"))));
        QVERIFY(QTest::qWaitFor([&] { return !context.servers().value().empty(); }, 20000));

        auto binder = std::make_unique<ConnectionBinder>(context);
        (void)binder->pingFleet(true);
        QTRY_VERIFY(context.pinging().value());
        const int before = answered;
        binder.reset();
        owned.reset();
        // The measurements in flight come back and more start, until whole servers are measured
        // (several samples each) and their results are handed on, to no one.
        QTRY_VERIFY_WITH_TIMEOUT(answered >= before + 16, 10000);
        QTest::qWait(400);
    }
};

} // namespace
} // namespace zarn

QTEST_GUILESS_MAIN(zarn::BinderTeardownTest)
#include "binder_teardown_test.moc"
