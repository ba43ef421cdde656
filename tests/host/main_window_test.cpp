// The host's main window with the real tunnel channels and core supervisor behind it.
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "host/main_window.h"
#include "host_test_support.h"
#include "platform/platform.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using zarn::app::AppRuntime;
using zarn::channel::EncodableMap;
using zarn::channel::EncodableValue;
using zarn::channel::EventChannel;
using zarn::channel::MethodChannel;
using zarn::channel::MethodReply;
using zarn::host::MainWindow;

namespace {

// What an application entry saw of the host while it ran.
struct EntryProbe {
    // These pointers refer to parts of the window's runtime, so they are usable only while that
    // window lives.
    zarn::channel::BinaryMessenger *messenger = nullptr;
    zarn::app::WindowFacility *window = nullptr;
    QWidget *container = nullptr;
    // Empty means the entry never ran, which a plain false could not tell from a hidden window.
    std::optional<bool> visibleDuringEntry;
};

// The probe is captured by reference and must outlive the window's construction, where the entry
// runs; `more` is copied and runs last, after the probe is filled.
MainWindow::AppEntry probingEntry(EntryProbe &probe, std::function<void(AppRuntime &)> more = {})
{
    return [&probe, more](AppRuntime &runtime) {
        probe.messenger = &runtime.messenger;
        probe.window = &runtime.window;
        probe.container = runtime.container;
        probe.visibleDuringEntry = runtime.container->window()->isVisible();
        if (more)
            more(runtime);
    };
}

// Runs the queued work that was posted before this call (the first show is queued at construction).
void drainQueued()
{
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    QTRY_VERIFY(reached);
}

// Turns the asynchronous call into a blocking one by running the event loop until the reply comes.
// An empty result means no reply within 10 seconds; a reply that reports an error is still
// returned, so callers check both.
std::optional<MethodReply> call(MethodChannel &channel, const std::string &method,
                                EncodableValue arguments = {})
{
    std::optional<MethodReply> reply;
    channel.invokeMethod(method, std::move(arguments), [&reply](MethodReply r) { reply = std::move(r); });
    if (!QTest::qWaitFor([&reply] { return reply.has_value(); }, 10000))
        return std::nullopt;
    return reply;
}

// A refused connection returns false without using up the two seconds, so this also serves to show
// that a port is closed.
bool accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    return socket.waitForConnected(2000);
}

QColor centerColor(QWidget &widget)
{
    // grab renders the widget and its children off screen, so the colour can be read from a window
    // that was never shown.
    const QImage image = widget.grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// Each test builds its own window and probe, so no state passes between tests. The probe is
// declared before the window, and channels after it, so that channels are destroyed first.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void startsHiddenAtItsPlaceAndShowsWhenReady();
    void staysHiddenWhenTheAppStartsInTheTray();
    void paintsDarkBeforeAndUnderTheApplication();
    void tunnelChannelsAnswerTheApplication();
    void closeGuardKeepsTheWindowAndItsCore();
    void channelsOutliveTheCloseUntilTeardown();
    void theCoreEndsWithTheWindow_data();
    void theCoreEndsWithTheWindow();
};

void MainWindowTest::startsHiddenAtItsPlaceAndShowsWhenReady()
{
    EntryProbe probe;
    MainWindow window(probingEntry(probe));
    // Attaching the spy after construction misses nothing: the first show is only queued, and no
    // event loop has run yet.
    QSignalSpy shown(&window, &MainWindow::firstFrameShown);

    QCOMPARE(window.windowTitle(), "Zarn VPN");
    QCOMPARE(window.geometry(), QRect(10, 10, 1040, 720));
    QCOMPARE(probe.visibleDuringEntry, std::optional<bool>(false));
    QVERIFY(!window.isVisible());
    QVERIFY(probe.container && probe.container->window() == &window);

    QVERIFY(shown.wait(5000));
    QVERIFY(window.isVisible());
    // The origin is the window's outer corner, as for any top-level window; the size is the content's.
    QCOMPARE(window.pos(), QPoint(10, 10));
    QCOMPARE(window.size(), QSize(1040, 720));
    // The container's geometry is relative to the window, so filling it means 0, 0, 1040, 720.
    QCOMPARE(probe.container->geometry(), window.rect());
}

void MainWindowTest::staysHiddenWhenTheAppStartsInTheTray()
{
    EntryProbe probe;
    // The entry hides the window while the constructor is still running, before the queued first
    // show has had its turn.
    MainWindow window(probingEntry(probe, [](AppRuntime &runtime) { runtime.window.hide(); }));
    // Without this the check below would pass trivially, since a window is hidden until the event
    // loop runs.
    drainQueued();
    QVERIFY(!window.isVisible());
    probe.window->show(); // the tray's "Open Zarn"
    QVERIFY(window.isVisible());
}

void MainWindowTest::paintsDarkBeforeAndUnderTheApplication()
{
    EntryProbe probe;
    {
        // This entry adds nothing to the container, so the colour read is the window's own
        // background.
        MainWindow bare(probingEntry(probe));
        QCOMPARE(centerColor(bare), QColor(11, 26, 36));
    }
    MainWindow real; // the library's own entry point
    QWidget *root = real.findChild<QWidget *>("ZarnApp");
    QVERIFY(root);
    QSignalSpy shown(&real, &MainWindow::firstFrameShown);
    QVERIFY(shown.wait(5000));
    QCOMPARE(root->size(), real.size());
    // Differs from the bare window's 11, 26, 36, so the application's root must have painted over
    // it.
    QCOMPARE(centerColor(real), QColor(0x07, 0x09, 0x0D));
}

void MainWindowTest::tunnelChannelsAnswerTheApplication()
{
    EntryProbe probe;
    MainWindow window(probingEntry(probe));
    MethodChannel vpn(*probe.messenger, "app.zarn/vpn");
    EventChannel status(*probe.messenger, "app.zarn/vpn/status");
    std::vector<EncodableValue> events;
    auto subscription = status.listen({}, [&events](const EncodableValue &e) { events.push_back(e); });

    const auto ping = call(vpn, "ping");
    QVERIFY(ping && ping->isSuccess());
    // No core was started in this test, and ping still succeeds, with -1 as its value.
    QCOMPARE(ping->value, EncodableValue(-1));

    const auto stop = call(vpn, "stop");
    QVERIFY(stop && stop->isSuccess());
    // Nothing waits between the reply and this check: both events must have arrived by the time
    // stop is answered, even with no core to stop.
    QCOMPARE(events.size(), size_t(2));
    QCOMPARE(events[0], EncodableValue(EncodableMap{{"phase", "disconnecting"}}));
    QCOMPARE(events[1], EncodableValue(EncodableMap{{"phase", "disconnected"}}));
}

void MainWindowTest::closeGuardKeepsTheWindowAndItsCore()
{
    EntryProbe probe;
    MainWindow window(probingEntry(probe));
    QSignalSpy shown(&window, &MainWindow::firstFrameShown);
    QVERIFY(shown.wait(5000));
    QSignalSpy requests(probe.window, &zarn::app::WindowFacility::closeRequested);
    QSignalSpy closed(&window, &MainWindow::windowClosed);
    MethodChannel vpn(*probe.messenger, "app.zarn/vpn");

    probe.window->setPreventClose(true);
    // With the guard on, close returns false and the attempt surfaces as closeRequested in place
    // of windowClosed.
    QVERIFY(!window.close());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(closed.count(), 0);
    QVERIFY(window.isVisible());
    const auto stillServed = call(vpn, "ping");
    QVERIFY(stillServed && stillServed->isSuccess());

    probe.window->setPreventClose(false);
    QVERIFY(window.close());
    QCOMPARE(closed.count(), 1);
    // Still 1 from the guarded attempt: a close that goes through raises no request.
    QCOMPARE(requests.count(), 1);
}

void MainWindowTest::channelsOutliveTheCloseUntilTeardown()
{
    EntryProbe probe;
    MainWindow window(probingEntry(probe));
    MethodChannel vpn(*probe.messenger, "app.zarn/vpn");
    EventChannel status(*probe.messenger, "app.zarn/vpn/status");
    std::vector<EncodableValue> events;
    auto subscription = status.listen({}, [&events](const EncodableValue &e) { events.push_back(e); });

    // Closing does not delete the window object, and the channels last as long as that object
    // does.
    QVERIFY(window.close());
    // The application's quit flow may still send its stop after the window closed.
    const auto lateStop = call(vpn, "stop");
    QVERIFY(lateStop && lateStop->isSuccess());
    QCOMPARE(events, (std::vector<EncodableValue>{EncodableMap{{"phase", "disconnecting"}},
                                                  EncodableMap{{"phase", "disconnected"}}}));
    const auto ping = call(vpn, "ping");
    QVERIFY(ping && ping->isSuccess());
}

void MainWindowTest::theCoreEndsWithTheWindow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closed by the system, guard off") << "close";
    QTest::newRow("destroyed by the application, guard on") << "destroy";
    QTest::newRow("window object deleted") << "delete";
}

void MainWindowTest::theCoreEndsWithTheWindow()
{
    QFETCH(QString, how);
    if (!zarn::platform::isElevated())
        QSKIP("starting a core needs administrator rights (root or CAP_NET_ADMIN)");

    // Declared before the window so that the folders outlive it, and with it the core started from
    // them.
    zarn::host::test::CoreFolders folders;
    folders.installStubCore();

    EntryProbe probe;
    // Held by pointer, as is the channel below, so that the "delete" case can destroy them in the
    // middle of the test.
    auto window = std::make_unique<MainWindow>(probingEntry(probe), folders.paths());
    QSignalSpy closed(window.get(), &MainWindow::windowClosed);
    auto vpn = std::make_unique<MethodChannel>(*probe.messenger, "app.zarn/vpn");

    // The port goes into the core's document and is probed later, which shows whether the core is
    // alive without knowing its process.
    const int port = zarn::host::test::freeLoopbackPort();
    const auto started =
        call(*vpn, "start",
             EncodableMap{{"config", zarn::host::test::coreDocument(port)}, {"nodeId", "t"}, {"city", "T"}});
    QVERIFY(started);
    QVERIFY2(started->isSuccess(), started->message.c_str());
    // Proves the port was served beforehand; otherwise the final check would pass for a core that
    // never came up.
    QVERIFY2(accepts(port), "the core serves its controller");

    if (how == "close") {
        QVERIFY(window->close());
    } else if (how == "destroy") {
        // The guard stops close but not destroy: the window must go, and windowClosed must still
        // be raised once.
        probe.window->setPreventClose(true);
        probe.window->destroy();
    } else {
        // The channel uses the window's messenger, so it has to go before the window.
        vpn.reset();
        window.reset();
    }
    if (window)
        QCOMPARE(closed.count(), 1);
    // Probed at once, without polling: the core must have ended by the time close, destroy or the
    // destructor returned.
    QVERIFY2(!accepts(port), "the core is gone once the window went");
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
