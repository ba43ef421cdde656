/*
 * Checks the round connect button: the functions that choose tick colours, ring accent and
 * geometry, and the widget's animations, clicks and accessible name. The data-driven colour and
 * accent tests compare results with fixed rows, while the widget tests drive a ConnectButton
 * through setPhase() and look up its named child animations with isRunning(). Whether a clock runs
 * depends on the phase, on the widget being shown and on the global reduced-motion switch, so the
 * order of these calls matters.
 */
#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <numbers>

using namespace zarn;

// Lets the two enums travel through QTest data columns, which store values as QVariant. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(zarn::VpnPhase)
Q_DECLARE_METATYPE(zarn::RingAccent)

namespace {

// Channels run from 0 to 255 but may be fractional: fromRgbF() keeps a blend such as 75.5, which
// an integer constructor would round. Alpha is already 0 to 1.
QColor rgbaF(qreal r, qreal g, qreal b, qreal a)
{
    return QColor::fromRgbF(static_cast<float>(r / 255), static_cast<float>(g / 255),
                            static_cast<float>(b / 255), static_cast<float>(a));
}

bool sameColour(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.005 && std::abs(a.greenF() - b.greenF()) < 0.005 &&
           std::abs(a.blueF() - b.blueF()) < 0.005 && std::abs(a.alphaF() - b.alphaF()) < 0.005;
}

QString describe(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.redF() * 255, 0, 'f', 1)
        .arg(c.greenF() * 255, 0, 'f', 1)
        .arg(c.blueF() * 255, 0, 'f', 1)
        .arg(c.alphaF(), 0, 'f', 3);
}

// Looks the animation up by object name. No match reads as not running, so the name has to equal
// the one the widget gives its clock, or a negated check says nothing.
bool isRunning(const QObject *owner, const char *clock)
{
    const auto *a = owner->findChild<QVariantAnimation *>(QLatin1String(clock));
    return a && a->state() == QAbstractAnimation::Running;
}

} // namespace

class ConnectButtonTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyZarnTheme(*qApp, buildDarkTheme()); }
    // Runs after each test function and data row, even a failed one, so reduced motion cannot leak
    // into the next.
    void cleanup() { Motion::setReduced(false); }

    void tickColour_data();
    void tickColour();
    void ringAccentAndAccessibleName_data();
    void ringAccentAndAccessibleName();
    void ringGeometry();

    void spinRunsOnlyWhileConnecting();
    void appearingInConnectingSpins();
    void connectedPulsesOnce();
    void disconnectingCometStandsStill();
    void connectingStraightToError();
    void hiddenButtonKeepsNoClock();
    void reducedMotionStillsTheRing();
    void tapInEveryPhase_data();
    void tapInEveryPhase();
    void pressScalesDownAndBack();
    void onlyTheDiscAndRingAreHit();
    void idleGoldArcSitsOnTop();
};

// Connected blends green into blue by (1 - cos angle) / 2. Connecting and disconnecting fade from
// gold at the head to grey along a tail of 120 degrees. The other two phases are plain grey, with
// the alpha chosen by major or minor tick.
void ConnectButtonTest::tickColour_data()
{
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<int>("tick");
    QTest::addColumn<qreal>("spin");
    QTest::addColumn<QColor>("colour");
    const QColor green = rgbaF(61, 219, 166, 0.9);
    const QColor blue = rgbaF(90, 180, 255, 0.9);
    const QColor gold = rgbaF(226, 190, 126, 1.0);
    const QColor greyComet = rgbaF(149, 157, 170, 0.35);
    // Tick 0 is the top, tick 18 the right (3 o'clock), tick 36 the bottom; every sixth is major.
    QTest::newRow("connected: green at the top") << VpnPhase::connected << 0 << 0.0 << green;
    QTest::newRow("connected: blue at the bottom") << VpnPhase::connected << 36 << 0.0 << blue;
    QTest::newRow("connected: half way at the side")
        << VpnPhase::connected << 18 << 0.0 << rgbaF(75.5, 199.5, 210.5, 0.9);
    // Tick 1 is at 5 degrees, where (1 - cos 5) / 2 = 0.0019, so red is 61 + 29 * 0.0019 = 61.055.
    // A blend linear in the angle would already be at 5 / 180 = 0.028.
    QTest::newRow("connected: minor ticks fainter")
        << VpnPhase::connected << 1 << 0.0 << rgbaF(61.055, 218.926, 166.169, 0.55);
    QTest::newRow("comet head is gold") << VpnPhase::connecting << 0 << 0.0 << gold;
    // Tick 71 keeps 1 - 5 / 120 = 0.9583 of the gold: red is 149 + 77 * 0.9583 = 222.79 and alpha
    // 0.35 + 0.65 * 0.9583 = 0.9729.
    QTest::newRow("5 degrees behind the head")
        << VpnPhase::connecting << 71 << 0.0 << rgbaF(222.792, 188.625, 127.833, 0.9729);
    QTest::newRow("60 degrees behind: half way")
        << VpnPhase::connecting << 60 << 0.0 << rgbaF(187.5, 173.5, 148.0, 0.675);
    QTest::newRow("120 degrees behind: grey") << VpnPhase::connecting << 48 << 0.0 << greyComet;
    QTest::newRow("just ahead of the head: grey") << VpnPhase::connecting << 1 << 0.0 << greyComet;
    QTest::newRow("a quarter turn puts the head right") << VpnPhase::connecting << 18 << 0.25 << gold;
    QTest::newRow("disconnecting: comet at the top") << VpnPhase::disconnecting << 0 << 0.0 << gold;
    QTest::newRow("disconnected: major grey")
        << VpnPhase::disconnected << 6 << 0.0 << rgbaF(149, 157, 170, 0.6);
    QTest::newRow("disconnected: minor grey")
        << VpnPhase::disconnected << 7 << 0.0 << rgbaF(149, 157, 170, 0.3);
    QTest::newRow("error ignores the spin") << VpnPhase::error << 0 << 0.6 << rgbaF(149, 157, 170, 0.6);
}

void ConnectButtonTest::tickColour()
{
    QFETCH(VpnPhase, phase);
    QFETCH(int, tick);
    QFETCH(qreal, spin);
    QFETCH(QColor, colour);
    // The zarn:: prefix is needed: inside this class the plain name finds the test method, which
    // takes no arguments, and hides the namespace function.
    const QColor got = zarn::tickColour(phase, ringTickAngle(tick), spin, isMajorTick(tick));
    QVERIFY2(sameColour(got, colour), qPrintable(describe(got) + " != " + describe(colour)));
}

void ConnectButtonTest::ringAccentAndAccessibleName_data()
{
    QTest::addColumn<VpnPhase>("phase");
    QTest::addColumn<RingAccent>("accent");
    QTest::addColumn<QString>("name");
    QTest::newRow("disconnected") << VpnPhase::disconnected << RingAccent::idleArc
                                  << "Disconnected. Tap to connect.";
    QTest::newRow("connecting") << VpnPhase::connecting << RingAccent::comet << "Connecting.";
    QTest::newRow("connected") << VpnPhase::connected << RingAccent::connectedRing
                               << "Connected. Tap to disconnect.";
    QTest::newRow("disconnecting") << VpnPhase::disconnecting << RingAccent::comet
                                   << "Disconnected. Tap to connect.";
    QTest::newRow("error") << VpnPhase::error << RingAccent::idleArc << "Disconnected. Tap to connect.";
}

void ConnectButtonTest::ringAccentAndAccessibleName()
{
    QFETCH(VpnPhase, phase);
    QFETCH(RingAccent, accent);
    QFETCH(QString, name);
    QCOMPARE(ringAccent(phase), accent);

    ConnectButton button;
    // Goes to a different phase first, so that the second call is a real change in each row,
    // whatever phase a new button starts in.
    button.setPhase(VpnPhase::connected == phase ? VpnPhase::error : VpnPhase::connected);
    button.setPhase(phase);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(a);
    QCOMPARE(a->role(), QAccessible::Button);
    QCOMPARE(a->text(QAccessible::Name), name);
}

void ConnectButtonTest::ringGeometry()
{
    // The radii are insets from the half-width of 100: 100 - 6 = 94 for the outer tick ends and
    // 100 - 22 = 78 for the ring. Tick 0 therefore starts at y = 100 - 94 = 6, and tick 18, at 90
    // degrees, at x = 100 + 94 = 194.
    const RingGeometry g = zarn::ringGeometry(QPointF(100, 100), 200);
    QCOMPARE(g.outerRadius, 94.0);
    QCOMPARE(g.ringRadius, 78.0);
    // The first tick is major and points down from the top; the second is minor, 5 degrees on.
    QCOMPARE(g.ticks[0].p1(), QPointF(100, 6));
    QCOMPARE(g.ticks[0].length(), 7.0);
    QVERIFY(qFuzzyCompare(g.ticks[1].length(), 4.0));
    QVERIFY(g.ticks[1].p1().x() > 100); // clockwise
    QVERIFY(qFuzzyCompare(g.ticks[18].p1().x(), 194.0));
}

void ConnectButtonTest::spinRunsOnlyWhileConnecting()
{
    ConnectButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QVERIFY(!isRunning(&button, "spin"));
    button.setPhase(VpnPhase::connecting);
    QVERIFY(isRunning(&button, "spin"));
    QTRY_VERIFY(button.spin() > 0.05);
    button.setPhase(VpnPhase::disconnected);
    QVERIFY(!isRunning(&button, "spin"));
    QCOMPARE(button.spin(), 0.0);
}

void ConnectButtonTest::appearingInConnectingSpins()
{
    ConnectButton button;
    button.setPhase(VpnPhase::connecting);
    QVERIFY(!isRunning(&button, "spin")); // not shown yet: nothing to move
    button.show();
    // Showing the button has to start the clock by itself, as no further setPhase() follows.
    QVERIFY(isRunning(&button, "spin"));
}

void ConnectButtonTest::connectedPulsesOnce()
{
    ConnectButton button;
    button.show();
    button.setPhase(VpnPhase::connecting);
    button.setPhase(VpnPhase::connected);
    QVERIFY(!isRunning(&button, "spin"));
    QCOMPARE(button.spin(), 0.0);
    QVERIFY(isRunning(&button, "pulse"));
    QTRY_COMPARE(button.pulse(), 1.0);
    QVERIFY(!isRunning(&button, "pulse"));
    // Any other phase stops a running pulse.
    button.setPhase(VpnPhase::disconnecting);
    // Coming back to connected is a fresh change, so a second pulse starts although the first one
    // has completed.
    button.setPhase(VpnPhase::connected);
    QVERIFY(isRunning(&button, "pulse"));
    button.setPhase(VpnPhase::disconnecting);
    QVERIFY(!isRunning(&button, "pulse"));
}

// Disconnecting shares the comet accent with connecting but not its clock. The spin is first
// driven past 0.1, so the later 0.0 shows a return to the top and not a comet frozen where it was.
void ConnectButtonTest::disconnectingCometStandsStill()
{
    ConnectButton button;
    button.show();
    button.setPhase(VpnPhase::connecting);
    QTRY_VERIFY(button.spin() > 0.1);
    button.setPhase(VpnPhase::disconnecting);
    QCOMPARE(ringAccent(button.phase()), RingAccent::comet);
    QCOMPARE(button.spin(), 0.0); // head at the top
    QVERIFY(!isRunning(&button, "spin"));
}

// The wave and the button get the phase through separate calls. The error arrives while the wave
// is raised: the button must drop its spin at once, whereas the wave first sinks to 0.0 and then
// stops flowing.
void ConnectButtonTest::connectingStraightToError()
{
    ConnectionWave wave;
    auto *button = new ConnectButton;
    wave.setChild(button);
    wave.resize(500, 400);
    wave.show();
    wave.setPhase(VpnPhase::connecting);
    button->setPhase(VpnPhase::connecting);
    QTRY_VERIFY(wave.amplitude() > 0.5);

    wave.setPhase(VpnPhase::error);
    button->setPhase(VpnPhase::error);
    QVERIFY(!isRunning(button, "spin"));
    QCOMPARE(button->spin(), 0.0);
    QCOMPARE(ringAccent(button->phase()), RingAccent::idleArc);
    QTRY_COMPARE(wave.amplitude(), 0.0);
    QVERIFY(!wave.isFlowing());
}

void ConnectButtonTest::hiddenButtonKeepsNoClock()
{
    ConnectButton button;
    button.show();
    button.setPhase(VpnPhase::connecting);
    QVERIFY(isRunning(&button, "spin"));
    button.hide();
    QVERIFY(!isRunning(&button, "spin"));
    button.show();
    QVERIFY(isRunning(&button, "spin"));
}

// A running button must react to the switch itself, with no phase change to prompt it. While the
// switch is on, reaching connected starts no pulse either.
void ConnectButtonTest::reducedMotionStillsTheRing()
{
    ConnectButton button;
    button.show();
    button.setPhase(VpnPhase::connecting);
    QVERIFY(isRunning(&button, "spin"));
    Motion::setReduced(true);
    QVERIFY(!isRunning(&button, "spin"));
    QCOMPARE(button.spin(), 0.0);
    button.setPhase(VpnPhase::connected);
    QVERIFY(!isRunning(&button, "pulse"));
    QCOMPARE(button.pulse(), 0.0);
    Motion::setReduced(false);
    button.setPhase(VpnPhase::connecting);
    QVERIFY(isRunning(&button, "spin"));
}

void ConnectButtonTest::tapInEveryPhase_data()
{
    QTest::addColumn<VpnPhase>("phase");
    QTest::newRow("disconnected") << VpnPhase::disconnected;
    QTest::newRow("connecting") << VpnPhase::connecting;
    QTest::newRow("connected") << VpnPhase::connected;
    QTest::newRow("disconnecting") << VpnPhase::disconnecting;
    QTest::newRow("error") << VpnPhase::error;
}

// The button accepts input in all five phases, connecting and disconnecting included. The spy adds
// up both inputs: 1 after the mouse, 2 after the space key.
void ConnectButtonTest::tapInEveryPhase()
{
    QFETCH(VpnPhase, phase);
    ConnectButton button;
    button.setPhase(phase);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy taps(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    QCOMPARE(taps.count(), 1);
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(taps.count(), 2);
}

void ConnectButtonTest::pressScalesDownAndBack()
{
    ConnectButton button;
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE(button.pressScale(), 0.97);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
    QTRY_COMPARE(button.pressScale(), 1.0);
    QVERIFY(!isRunning(&button, "scale"));
}

void ConnectButtonTest::onlyTheDiscAndRingAreHit()
{
    ConnectButton button;
    button.setDiameter(200);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QSignalSpy taps(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(2, 2)); // corner of the square
    QCOMPARE(taps.count(), 0);
    const QPoint c = button.rect().center();
    // For a diameter of 200 the ticks reach a radius of 94, so this point tests the very rim of
    // the hit area. The corner tried above is nearly 140 from the centre.
    QTest::mouseClick(&button, Qt::LeftButton, {}, c + QPoint(0, 95)); // inside the ring's edge
    QCOMPARE(taps.count(), 1);
}

void ConnectButtonTest::idleGoldArcSitsOnTop()
{
    // After an error the ring keeps the short gold arc at the top and nothing at the side.
    ConnectButton button;
    button.setDiameter(240);
    button.setPhase(VpnPhase::connecting);
    button.setPhase(VpnPhase::error);
    button.show();
    const QImage img = button.grab().toImage();
    // QRectF gives the true centre, 120 for a side of 240, where QRect::center() would round down
    // to 119.
    const QPointF c = QRectF(button.rect()).center();
    // Same inset of 22 as in ringGeometry(): 120 - 22 = 98 puts both samples on the ring line.
    const qreal r = 240 / 2.0 - 22;
    const QColor top = img.pixelColor((c - QPointF(0, r)).toPoint());
    const QColor side = img.pixelColor((c + QPointF(r, 0)).toPoint());
    // The gold of the tick colours has red 226 against blue 126, so a gap above 40 marks gold even
    // when blended, while a near-neutral pixel stays within 20.
    QVERIFY2(top.red() > 120 && top.red() > top.blue() + 40, qPrintable(top.name()));
    QVERIFY2(std::abs(side.red() - side.blue()) < 20, qPrintable(side.name()));
}

QTEST_MAIN(ConnectButtonTest)
#include "connect_button_test.moc"
