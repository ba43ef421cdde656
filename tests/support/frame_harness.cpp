/*
 * Builds the application against a local backend process, with a pair of messengers joining it to
 * the tunnel channels and supervisor. The constructor sets up the host side once; start() then
 * makes the container and the application on top, and stop() takes just those away, so the two can
 * alternate over the same files. The calls that go through context() need a start() that
 * succeeded.
 */
#include "frame_harness.h"

#include "app/core/prefs/keyring_protected_store.h"
#include "app/frame/app_entry.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QTest>
#include <qcoro/qcorotimer.h>

namespace zarn::test {

namespace {

bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

// The files underneath, answering reads only after `delay`.
class SlowReadingStore : public ProtectedStore {
public:
    SlowReadingStore(std::unique_ptr<ProtectedStore> inner, std::chrono::milliseconds delay)
        : m_inner(std::move(inner)), m_delay(delay)
    {}

    // `key` is taken by value because the coroutine outlives the call while it sleeps.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        co_await QCoro::sleepFor(m_delay);
        co_return co_await m_inner->read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        return m_inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return m_inner->remove(std::move(key)); }

private:
    std::unique_ptr<ProtectedStore> m_inner;
    std::chrono::milliseconds m_delay;
};

} // namespace

FrameHarness::FrameHarness()
{
    m_folders.installStubCore();
    auto post = [](std::function<void()> task) {
        // Queued, so a message is delivered from a later turn of the event loop rather than inside
        // the call that sent it; qApp must exist by then.
        QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
    };
    m_messengers = channel::makeMessengerPair(post);
    m_supervisor = std::make_unique<host::CoreSupervisor>(m_folders.paths());
    m_channels = host::RegisterTunnelChannels(*m_messengers.host, *m_supervisor, post);
}

FrameHarness::~FrameHarness()
{
    // The application goes first, while the channels it talks to are still there; then the core is
    // stopped.
    stop();
    if (m_channels)
        m_channels->StopCoreAndWait();
}

ZarnApp::Timing FrameHarness::quickTiming()
{
    return ZarnApp::Timing{};
}

QString FrameHarness::preferencesFile() const
{
    return m_dir.filePath(QStringLiteral("preferences.ini"));
}

bool FrameHarness::start(QString *error, ZarnApp::Timing timing)
{
    // A port other than 0 means the backend was started earlier and is reused; after stopBackend()
    // the port is 0 and a new process is launched.
    if (m_backend.port() == 0 &&
        !m_backend.start(QStringList{QStringLiteral("--state"), m_dir.filePath(QStringLiteral("backend.json")),
                                     QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")} +
                             backendArgs,
                         error))
        return false;

    AppOptions options;
    options.preferencesFile = preferencesFile();
    // The typeface the program finds beside itself, when the set-up fetched it.
    options.fontsFolder = QStringLiteral(ZARN_BUNDLED_FONTS_DIR);
    const QString secrets = m_dir.filePath(QStringLiteral("secrets"));
    // Path and delay are copied into the closure, so a later change to secretsReadDelay takes
    // effect at the next start().
    options.openSecrets = [secrets, delay = secretsReadDelay]() -> std::unique_ptr<ProtectedStore> {
        auto files = std::make_unique<KeyringProtectedStore>(KeyringProtectedStore::Backend::fileOnly, secrets);
        if (delay.count() == 0)
            return files;
        return std::make_unique<SlowReadingStore>(std::move(files), delay);
    };
    options.context.apiBaseUrl = apiBaseUrl.value_or(m_backend.baseUrl());
    options.context.engine.controller.port = host::test::freeLoopbackPort();
    // The local backend's check, named as the client names it (the stand-in asks it in plain HTTP).
    options.context.engine.controller.checkUrl = m_backend.baseUrl(QStringLiteral("https")) + QStringLiteral("/generate_204");
    options.context.core = SingBoxLocator(m_folders.program());
    options.context.probe.checkUrl = options.context.engine.controller.checkUrl;
    options.context.probe.utcOffsetSeconds = 0;

    m_container = std::make_unique<QWidget>();
    m_container->resize(1040, 720);
    // Set before the application is built, so a show() during its start reaches the container.
    window.content = m_container.get();
    app::AppRuntime runtime{*m_messengers.app, window, tray, screen, m_container.get()};
    m_app = startZarnApp(runtime, std::move(options), timing);
    // `visible` can still be true from before a stop(), in which case the fresh container is shown
    // here even without a new show().
    if (window.visible)
        m_container->show();
    return true;
}

void FrameHarness::stop()
{
    // Cleared first so the window does not keep pointing at the container deleted below.
    window.content = nullptr;
    m_app = nullptr;
    m_container.reset();
}

bool FrameHarness::signUp(const QString &email)
{
    AuthController &auth = context().auth();
    if (!ok(auth.requestCode(email)) || !auth.devCode())
        return false;
    if (!ok(auth.verifyCode(*auth.devCode())))
        return false;
    // The name is the part before the @: "ann@x" gives "ann".
    return ok(auth.setCredentials(email.section(QLatin1Char('@'), 0, 0), QStringLiteral("password-1")));
}

bool FrameHarness::waitForCatalogue(int ms)
{
    return QTest::qWaitFor([this] { return !context().servers().value().empty(); }, ms);
}

} // namespace zarn::test
