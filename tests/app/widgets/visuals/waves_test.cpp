/*
 * Checks the phase-driven connection wave, the traffic wave with its level and peak model, and the
 * stat tile that holds a traffic wave. The pure parts, wavePhasePlan(), waveY() and NetWaveModel,
 * are compared with worked numbers. The widgets are then put through the same rules with real
 * animations, where the order of show(), setPhase() and setRates() decides what is set at once and
 * what moves over time. The last test puts the visuals on one page and uses ActivityCounter to
 * check that they fall silent when idle.
 */
#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/net_wave.h"
#include "app/widgets/visuals/stat_tile.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>

#include <vector>

using namespace zarn;

Q_DECLARE_METATYPE(zarn::VpnPhase)
Q_DECLARE_METATYPE(zarn::WavePhasePlan)

namespace {

using Plan = WavePhasePlan;

// One update of the model: the rates passed to apply(), then the level and peak expected after it.
// The rates are the whole history so far, so each step repeats the earlier samples and adds one.
struct NetStep {
    std::vector<double> rates;
    double level;
    double peak;
};

void checkSequence(const std::vector<NetStep> &steps)
{
    NetWaveModel model;
    // Without this call the first step would be the model's first application, which sets the
    // level outright: {1000} would give 1.0 and not the expected 0.4.
    model.apply({}); // the view starts with no traffic
    for (size_t i = 0; i < steps.size(); ++i) {
        model.apply(steps[i].rates);
        const QString where =
            QStringLiteral("step %1: level %2 peak %3").arg(i).arg(model.level).arg(model.peak);
        // A failed check returns from this helper and not from the calling test, so the callers do
        // nothing after it.
        QVERIFY2(std::abs(model.level - steps[i].level) < 1e-6, qPrintable(where));
        QVERIFY2(std::abs(model.peak - steps[i].peak) < 1e-6, qPrintable(where));
    }
}

// Counts paints of widgets and timer events of any object while it is installed on the application.
class ActivityCounter : public QObject {
public:
    // A filter on the application sees events for objects in the main thread before they are
    // delivered, so widgets need not be registered one by one.
    ActivityCounter() { qApp->installEventFilter(this); }
    ~ActivityCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;
    int timers = 0;
    QStringList timerOwners;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // UpdateRequest asks a window to repaint, so one repaint may add more than 1. The test
        // relies on zero, not on an exact number.
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            ++paints;
        if (event->type() == QEvent::Timer) {
            ++timers;
            timerOwners << QString::fromLatin1(watched->metaObject()->className());
        }
        // Returning false lets the event go on to its receiver, so counting does not change
        // behaviour.
        return false;
    }
};

} // namespace

class WavesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyZarnTheme(*qApp, buildDarkTheme()); }
    void cleanup() { Motion::setReduced(false); }

    void wavePlan_data();
    void wavePlan();
    void wavesAreTallestInTheMiddle();
    void appearingWhileConnecting();
    void appearingConnected();
    void connectingThenConnectedFreezes();
    void connectedThatDoesNotLastKeepsFlowing();
    void disconnectingSinksWhileFlowing();
    void loopGoesOnFromWhereItFroze();

    void recentMean_data();
    void recentMean();
    void burstThenSilence();
    void peakNeverBelowOne();
    void firstApplicationSetsTheLevel();
    void emptyFeedFlattensAtOnce();
    void sameRatesChangeNothing();
    void motionOnlyWhileThereIsALevel();
    void reducedMotionFixesThePhase();

    void statTileCarriesAWaveInItsAccent();
    void idleCostsNothing();
};

// A plan says what the loop does, whether the amplitude is set or animated, its target, and what
// happens on arrival. Connected shows why fromInit matters: appearing jumps to 1 with the loop
// stopped, while a change keeps the loop as it is during the rise and stops it on arrival if the
// phase is still connected.
void WavesTest::wavePlan_data()
{
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<bool>("fromInit");
    QTest::addColumn<WavePhasePlan>("plan");
    QTest::newRow("connecting, appearing")
        << VpnPhase::connecting << true
        << Plan{Plan::Loop::repeat, Plan::Amp::set, 0.45, Plan::OnArrival::nothing};
    QTest::newRow("connecting, change")
        << VpnPhase::connecting << false
        << Plan{Plan::Loop::repeat, Plan::Amp::animate, 1, Plan::OnArrival::nothing};
    QTest::newRow("connected, appearing")
        << VpnPhase::connected << true << Plan{Plan::Loop::stop, Plan::Amp::set, 1, Plan::OnArrival::nothing};
    QTest::newRow("connected, change")
        << VpnPhase::connected << false
        << Plan{Plan::Loop::keep, Plan::Amp::animate, 1, Plan::OnArrival::stopIfConnected};
    for (bool init : {true, false}) {
        const QByteArray when = init ? ", appearing" : ", change";
        QTest::newRow("disconnecting" + when)
            << VpnPhase::disconnecting << init
            << Plan{Plan::Loop::repeat, Plan::Amp::animate, 0, Plan::OnArrival::nothing};
        QTest::newRow("disconnected" + when)
            << VpnPhase::disconnected << init
            << Plan{Plan::Loop::keep, Plan::Amp::animate, 0, Plan::OnArrival::stopIfDown};
        QTest::newRow("error" + when)
            << VpnPhase::error << init
            << Plan{Plan::Loop::keep, Plan::Amp::animate, 0, Plan::OnArrival::stopIfDown};
    }
}

void WavesTest::wavePlan()
{
    QFETCH(VpnPhase, phase);
    QFETCH(bool, fromInit);
    QFETCH(WavePhasePlan, plan);
    QVERIFY(wavePhasePlan(phase, fromInit) == plan);
}

void WavesTest::wavesAreTallestInTheMiddle()
{
    // With the phase placing a crest at x, the swing above the 0.58 h line is 0.1 h * a, scaled by
    // 0.55 at the edges and by 1.0 in the middle.
    const qreal w = 400, h = 200;
    // A height of 200 gives a rest line at 0.58 * 200 = 116 and a swing of 0.1 * 200 = 20. The
    // middle crest takes all of it and reaches y = 96; at the edge 20 * 0.55 = 11 leaves y = 105.
    const qreal middle = 0.58 * h - waveY(w / 2, w, h, 1.0, 0.0, 1.0, 0.25); // crest at x = w/2
    const qreal edge = 0.58 * h - waveY(0, w, h, 1.0, 0.0, 1.0, 0.75);       // crest at x = 0
    QVERIFY(qFuzzyCompare(middle, 20.0));
    QVERIFY(qFuzzyCompare(edge, 11.0));
    QCOMPARE(waveY(123, w, h, 0.0, 0.3, 1.35, 0.33), 0.58 * h);
}

void WavesTest::appearingWhileConnecting()
{
    ConnectionWave wave;
    wave.setPhase(VpnPhase::connecting);
    QVERIFY(!wave.isFlowing()); // nothing moves before it is shown
    wave.show();
    // Read straight after show(), so 0.45 has to be set outright and not animated towards.
    QCOMPARE(wave.amplitude(), 0.45);
    QVERIFY(wave.isFlowing());
}

void WavesTest::appearingConnected()
{
    ConnectionWave wave;
    wave.setPhase(VpnPhase::connected);
    wave.show();
    QCOMPARE(wave.amplitude(), 1.0);
    QVERIFY(!wave.isFlowing());
}

void WavesTest::connectingThenConnectedFreezes()
{
    ConnectionWave wave;
    wave.show();
    wave.setPhase(VpnPhase::connecting);
    QVERIFY(wave.isFlowing());
    QTRY_COMPARE(wave.amplitude(), 1.0);
    QVERIFY(wave.isFlowing()); // still connecting: keeps flowing at full height
    wave.setPhase(VpnPhase::connected);
    QVERIFY(!wave.isFlowing()); // already at full height: freezes at once
}

void WavesTest::connectedThatDoesNotLastKeepsFlowing()
{
    // The loop stops on arrival only if the phase is still connected by then.
    ConnectionWave wave;
    wave.show();
    wave.setPhase(VpnPhase::connecting);
    QTRY_VERIFY(wave.amplitude() > 0.5);
    wave.setPhase(VpnPhase::connected);
    wave.setPhase(VpnPhase::connecting);
    QTRY_COMPARE(wave.amplitude(), 1.0);
    // Gives a stop left over from the brief connected phase time to fire; the loop has to survive
    // it.
    QTest::qWait(30);
    QVERIFY(wave.isFlowing());
}

// Begins with a still wave at full height, so disconnecting has to start the loop as well as lower
// the amplitude.
void WavesTest::disconnectingSinksWhileFlowing()
{
    ConnectionWave wave;
    wave.setPhase(VpnPhase::connected);
    wave.show();
    wave.setPhase(VpnPhase::disconnecting);
    QVERIFY(wave.isFlowing());
    QTRY_COMPARE(wave.amplitude(), 0.0);
    QVERIFY(wave.isFlowing()); // disconnecting never stops the loop itself
    wave.setPhase(VpnPhase::disconnected);
    QVERIFY(!wave.isFlowing()); // already down: stops at once
}

void WavesTest::loopGoesOnFromWhereItFroze()
{
    ConnectionWave wave;
    wave.show();
    wave.setPhase(VpnPhase::connecting);
    // Waiting past 0.2 keeps the frozen value clear of zero, so a loop that began again from zero
    // would miss it by more than 0.05. That tolerance allows for movement since the loop resumed.
    QTRY_VERIFY(wave.loopValue() > 0.2);
    wave.setPhase(VpnPhase::connected);
    QTRY_VERIFY(!wave.isFlowing());
    const qreal frozen = wave.loopValue();
    wave.setPhase(VpnPhase::disconnecting);
    QVERIFY(std::abs(wave.loopValue() - frozen) < 0.05);
}

void WavesTest::recentMean_data()
{
    QTest::addColumn<QList<double>>("rates");
    QTest::addColumn<double>("mean");
    QTest::newRow("empty") << QList<double>{} << 0.0;
    QTest::newRow("one") << QList<double>{5} << 5.0;
    QTest::newRow("fewer than four: all of them") << QList<double>{1, 2, 3} << 2.0;
    QTest::newRow("only the last four") << QList<double>{100, 2, 3, 4, 5} << 3.5;
    // The negative sample still counts in the divisor: (0 + 8) / 2 = 4, where dropping it would
    // give 8.
    QTest::newRow("negative counts as zero") << QList<double>{-4, 8} << 4.0;
    QTest::newRow("negative among the last four") << QList<double>{9, 1, 1, 1, -8} << 0.75;
}

void WavesTest::recentMean()
{
    QFETCH(QList<double>, rates);
    QFETCH(double, mean);
    QCOMPARE(NetWaveModel::recent(std::vector<double>(rates.begin(), rates.end())), mean);
}

void WavesTest::burstThenSilence()
{
    // The peak follows the burst, holds while the mean stays above 86 % of it (step 5), then lets
    // go 14 % per update; the level moves 40 % of the way each time.
    checkSequence({
        {{1000}, 0.4, 1000},
        {{1000, 1000}, 0.64, 1000},
        {{1000, 1000, 1000}, 0.784, 1000},
        {{1000, 1000, 1000, 1000}, 0.8704, 1000},
        {{1000, 1000, 1000, 1000, 800}, 0.90224, 1000},
        {{1000, 1000, 1000, 1000, 800, 0}, 0.866925, 860},
        {{1000, 1000, 1000, 1000, 800, 0, 0}, 0.763530, 739.6},
        {{1000, 1000, 1000, 1000, 800, 0, 0, 0}, 0.583893, 636.056},
        {{1000, 1000, 1000, 1000, 800, 0, 0, 0, 0}, 0.350336, 547.00816},
        {{1000, 1000, 1000, 1000, 800, 0, 0, 0, 0, 0}, 0.210202, 470.427018},
    });
}

void WavesTest::peakNeverBelowOne()
{
    // With {2, 0} the mean is 1 and the peak lets go to 2 * 0.86 = 1.72, so the level becomes 0.4
    // + 0.4 * (1 / 1.72 - 0.4) = 0.472558. At the sixth step 1.094016 * 0.86 = 0.94 would fall
    // below 1, so the peak is held at 1.0.
    checkSequence({
        {{2}, 0.4, 2},
        {{2, 0}, 0.472558, 1.72},
        {{2, 0, 0}, 0.463813, 1.4792},
        {{2, 0, 0, 0}, 0.435506, 1.272112},
        {{2, 0, 0, 0, 0}, 0.261304, 1.094016},
        {{2, 0, 0, 0, 0, 0}, 0.156782, 1.0},
        {{2, 0, 0, 0, 0, 0, 0}, 0.094069, 1.0},
    });
}

void WavesTest::firstApplicationSetsTheLevel()
{
    NetWaveModel model;
    model.apply({500, 500});
    QCOMPARE(model.level, 1.0);
    QCOMPARE(model.peak, 500.0);
    // The peak is lowered before the level is worked out: the target is 250 / 430 = 0.5814 and the
    // level goes from 1.0 to about 0.8326. Dividing by the old peak of 500 would aim at 0.5.
    model.apply({500, 500, 0, 0}); // mean 250: the peak lets go to 430
    QVERIFY(std::abs(model.level - (1.0 + 0.4 * (250.0 / 430.0 - 1.0))) < 1e-12);
}

void WavesTest::emptyFeedFlattensAtOnce()
{
    // The tunnel went down and the traffic figure was emptied: no traffic to show, and nothing to
    // keep moving; the next session starts from a fresh peak.
    NetWave wave;
    wave.show();
    wave.setRates({4e5, 9e5, 7e5});
    QVERIFY(wave.isMoving());
    wave.setRates({});
    // An empty list skips the easing that a zero sample goes through, so both values are final
    // straight after the call.
    QCOMPARE(wave.level(), 0.0);
    QCOMPARE(wave.peak(), 1.0);
    QVERIFY(!wave.isMoving());
}

void WavesTest::sameRatesChangeNothing()
{
    NetWave wave;
    wave.show();
    const std::vector<double> rates{3e5, 6e5, 1e5, 4e5};
    wave.setRates(rates);
    const qreal level = wave.level();
    const qreal peak = wave.peak();
    QVERIFY(wave.isMoving());
    auto *clock = wave.findChild<QVariantAnimation *>(QStringLiteral("phase"));
    // Lets the clock pass 50 ms, so that a restart from zero would show as a smaller time than the
    // one stored next.
    QTRY_VERIFY(clock->currentTime() > 50);
    const int before = clock->currentTime();

    wave.setRates(std::vector<double>(rates)); // a new list with equal values
    QCOMPARE(wave.level(), level);
    QCOMPARE(wave.peak(), peak);
    QVERIFY(clock->currentTime() >= before); // not restarted
}

void WavesTest::motionOnlyWhileThereIsALevel()
{
    NetWave wave;
    wave.setRates({1000});
    QVERIFY(!wave.isMoving()); // hidden
    wave.show();
    QVERIFY(wave.isMoving());
    std::vector<double> rates{1000};
    // The loop ends because, once the last four samples are zero, each update leaves 0.6 of the
    // level. Motion has to stop in the same update that takes the level below 0.05.
    while (wave.level() >= 0.05) {
        rates.push_back(0);
        wave.setRates(rates);
        QCOMPARE(wave.isMoving(), wave.level() >= 0.05);
    }
    QVERIFY(!wave.isMoving());
}

void WavesTest::reducedMotionFixesThePhase()
{
    NetWave wave;
    wave.show();
    wave.setRates({1000, 2000});
    QVERIFY(wave.isMoving());
    Motion::setReduced(true);
    QVERIFY(!wave.isMoving());
    // Reduced motion parks the phase at a fixed 0.2. Switching it off resumes the movement without
    // a new setRates(), as the level is still there.
    QCOMPARE(wave.phase(), 0.2);
    Motion::setReduced(false);
    QVERIFY(wave.isMoving());
}

void WavesTest::statTileCarriesAWaveInItsAccent()
{
    StatTile tile;
    tile.setLabel(QStringLiteral("Upload"));
    tile.setValue(QStringLiteral("12.07 MB"));
    tile.setIcon(icon::glyph(icon::north));
    tile.resize(220, tile.sizeHint().height());
    tile.show();
    QVERIFY(!tile.netWave());
    // Measured before there is a wave, as the base for both height checks: the wave adds a gap of
    // 8 and its own 36, and removing it must give back exactly this height.
    const int plainHeight = tile.sizeHint().height();

    tile.setRates(std::vector<double>{1e4, 2e4});
    QVERIFY(tile.netWave());
    QCOMPARE(tile.netWave()->color(), QColor::fromRgb(tone::green)); // no accent: green
    QCOMPARE(tile.netWave()->height(), 36);
    QCOMPARE(tile.sizeHint().height(), plainHeight + 8 + 36);
    tile.setAccent(QColor::fromRgb(tone::blue));
    QCOMPARE(tile.netWave()->color(), QColor::fromRgb(tone::blue));

    tile.setRates(std::nullopt);
    QVERIFY(!tile.netWave());
    QCOMPARE(tile.sizeHint().height(), plainHeight);
}

void WavesTest::idleCostsNothing()
{
    // The home screen's visuals with the tunnel down and no traffic: once drawn, nothing may
    // repaint and no clock may tick.
    QWidget page;
    auto *row = new QHBoxLayout(&page);
    auto *wave = new ConnectionWave;
    auto *button = new ConnectButton;
    wave->setChild(button);
    row->addWidget(wave);
    auto *tile = new StatTile;
    tile->setLabel(QStringLiteral("Download"));
    tile->setValue(QStringLiteral("0 B"));
    tile->setRates(std::vector<double>{});
    row->addWidget(tile);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // A visit to connecting and back, so that every clock has run once.
    wave->setPhase(VpnPhase::connecting);
    button->setPhase(VpnPhase::connecting);
    tile->setRates(std::vector<double>{5e5, 8e5});
    QTest::qWait(100);
    wave->setPhase(VpnPhase::disconnected);
    button->setPhase(VpnPhase::disconnected);
    tile->setRates(std::vector<double>{});
    QTRY_COMPARE_WITH_TIMEOUT(wave->amplitude(), 0.0, 2000);
    QTest::qWait(500); // the disc's change of look and the last frames settle

    // A state check can name the animation that still runs; the counter below also catches plain
    // timers and repaints that no animation accounts for.
    for (auto *a : page.findChildren<QAbstractAnimation *>())
        QVERIFY2(a->state() == QAbstractAnimation::Stopped, qPrintable(a->objectName()));
    // Created after the settling time, since it counts from construction on and the closing
    // animations' last frames would spoil the zero.
    ActivityCounter counter;
    QTest::qWait(600);
    QCOMPARE(counter.paints, 0);
    QVERIFY2(counter.timers == 0, qPrintable(counter.timerOwners.join(u',')));
}

QTEST_MAIN(WavesTest)
#include "waves_test.moc"
