// What the application costs when nothing happens: signed in, disconnected, the splash gone and the
// first fleet round over, it should neither repaint nor wake for a timer over 5 s, and not repaint
// at all while its window is hidden. Counts the events the whole application receives.
#include "frame_harness.h"

#include "app/features/splash/splash_gate.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

namespace {

class EventCounter : public QObject {
public:
    int paints = 0;
    int timers = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            ++paints;
        else if (event->type() == QEvent::Timer)
            ++timers;
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    zarn::test::FrameHarness h;
    QString error;
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    h.container().show();
    if (!h.signUp(QStringLiteral("idle@zarn.test")) || !h.waitForCatalogue()) {
        std::fputs("could not sign up\n", stderr);
        return 1;
    }
    // Measured as a user meets it: the program started again, signed in, past its splash. (The
    // sign-in screens' typefaces would otherwise still be in Qt's font cache, whose housekeeping
    // timer runs every 10 s until it has shrunk the cache.)
    h.stop();
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    h.container().show();
    if (!h.waitForCatalogue() || !QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 30000)) {
        std::fputs("the application did not settle\n", stderr);
        return 1;
    }
    QTest::qWait(1000);

    EventCounter counter;
    app.installEventFilter(&counter);
    QTest::qWait(5000);
    std::printf("frame idle, shown: %d repaints, %d timer events in 5 s (goal 0 and 0)\n", counter.paints,
                counter.timers);
    h.container().hide();
    QTest::qWait(200);
    counter.paints = 0;
    counter.timers = 0;
    QTest::qWait(5000);
    std::printf("frame idle, hidden: %d repaints, %d timer events in 5 s (goal 0 repaints)\n", counter.paints,
                counter.timers);
    return 0;
}
