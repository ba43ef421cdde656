// The locations screen with a fleet of 500 relays, in the whole application over the local backend
// (offscreen platform, software rasteriser):
// - one keystroke in the search field: from the key to the end of the repaint it causes (the list
//   filtered, sorted, grouped and laid out again, and the frame drawn), over 60 keystrokes that
//   type and erase city names; median and worst;
// - opening the page from home: from the navigation to the end of the first frame that shows the
//   list, 10 times; median and worst.
// Both are wall-clock times of the UI thread's own work (nothing is waited for inside them).
#include "frame_harness.h"
#include "screen_bench_support.h"

#include "app/features/locations/location_list_view.h"
#include "app/features/locations/locations_screen.h"
#include "app/features/splash/splash_gate.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"

#include <QLineEdit>
#include <QTest>

#include <cstdio>

using namespace zarn;
using namespace zarn::bench;

namespace {

constexpr int kFleet = 500;

// Set when a widget under `root` paints.
class PaintWatch : public QObject {
public:
    bool painted = false;
    QWidget *under = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && under && watched->isWidgetType() &&
            (watched == under || under->isAncestorOf(static_cast<QWidget *>(watched))))
            painted = true;
        return false;
    }
};

struct Took {
    double wallMs = 0;
    double cpuMs = 0; // the UI thread's CPU time: the work itself, whatever else the machine does
};

// Runs the event loop until the watched view has painted; the frame is then complete.
Took untilPainted(PaintWatch &watch, const QElapsedTimer &since, double cpuStart)
{
    for (int i = 0; i < 2000 && !watch.painted; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return Took{static_cast<double>(since.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
}

void report(const char *name, const std::vector<Took> &took, const char *goal, std::size_t count)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Took &t : took) {
        wall.push_back(t.wallMs);
        cpu.push_back(t.cpuMs);
    }
    std::printf("%s: median %.2f, worst %.2f wall; median %.2f, worst %.2f CPU (goal %s; %d relays, %zu runs)\n",
                name, median(wall), worst(wall), median(cpu), worst(cpu), goal, kFleet, count);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A believable delay for the loopback relays, so that fleet rounds settle them in one go.
    qputenv("ZARN_STUB_DELAY_MS", "127.0.0.1=60,localhost=60");
    TimingApplication app(argc, argv);
    test::FrameHarness h;
    h.backendArgs = {QStringLiteral("--fleet-size"), QString::number(kFleet)};
    QString error;
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QWidget &window = h.container();
    window.show();
    if (!h.signUp(QStringLiteral("listbench@zarn.test")) || !h.waitForCatalogue() ||
        h.context().servers().value().size() != kFleet ||
        !QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 240000)) {
        std::fputs("the application did not settle\n", stderr);
        return 1;
    }
    Router &router = h.app().router();
    PaintWatch watch;
    app.installEventFilter(&watch);

    // Opening the page, from home.
    std::vector<Took> openMs;
    for (int i = 0; i < 10; ++i) {
        router.go(Route::home);
        QTest::qWait(300);
        watch.painted = false;
        watch.under = nullptr;
        beginInstructionWindow();
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        router.go(Route::locations);
        auto *screen = qobject_cast<LocationsScreen *>(h.app().routedView().page());
        if (!screen) {
            std::fputs("no locations screen\n", stderr);
            return 1;
        }
        watch.under = screen->list()->viewport();
        openMs.push_back(untilPainted(watch, t, cpu));
        endInstructionWindow("locations_open_first_frame", 1, "opening");
    }
    report("locations_open_first_frame_ms", openMs, "<= 50", openMs.size());

    // Keystrokes, once the page's own fleet round is over.
    auto *screen = qobject_cast<LocationsScreen *>(h.app().routedView().page());
    (void)QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 240000);
    QTest::qWait(500);
    QLineEdit *search = screen->searchField();
    search->setFocus();
    watch.under = screen;
    std::vector<Took> keyMs;
    const QString words[] = {QStringLiteral("tokyo"), QStringLiteral("ams"), QStringLiteral("jp"),
                             QStringLiteral("new yo"), QStringLiteral("s"), QStringLiteral("frankfurt 3")};
    for (const QString &word : words) {
        for (const QChar c : word) {
            watch.painted = false;
            beginInstructionWindow();
            QElapsedTimer t;
            t.start();
            const double cpu = threadCpuMs();
            QTest::keyClick(search, c.toLatin1());
            keyMs.push_back(untilPainted(watch, t, cpu));
            endInstructionWindow("locations_keystroke", 1, "keystroke");
        }
        for (qsizetype i = 0; i < word.size(); ++i) {
            watch.painted = false;
            beginInstructionWindow();
            QElapsedTimer t;
            t.start();
            const double cpu = threadCpuMs();
            QTest::keyClick(search, Qt::Key_Backspace);
            keyMs.push_back(untilPainted(watch, t, cpu));
            endInstructionWindow("locations_keystroke", 1, "keystroke");
        }
    }
    report("locations_keystroke_ms", keyMs, "median <= 8, worst <= 16", keyMs.size());
    return 0;
}
