/*
 * Checks the country, logo, aurora and card widgets in two ways. Table-driven tests call the plain
 * functions behind them and compare the flags, text, angles and opacities returned. The other
 * tests set up a real widget, render it to an image and read single pixels or compare whole
 * pictures, so they depend on the dark theme that is applied to the application before the first
 * test. Tests of repainting and kept tiles also count paint events or tiles, and there the order
 * of painting, reading the count and running the event loop matters.
 */
#include "app/foundation/theme.h"
#include "app/widgets/marks/aurora_background.h"
#include "app/widgets/marks/country_mark.h"
#include "app/widgets/marks/glass_card.h"
#include "app/widgets/marks/zarn_mark.h"

#include <QApplication>
#include <QTest>

#include <cmath>
#include <numbers>

using namespace zarn;

// Lets the enum travel through a QVariant in a test table's column. The macro has to stand at
// global scope, hence the full name although the namespace is already in use.
Q_DECLARE_METATYPE(zarn::CountryFlag)

namespace {

constexpr qreal kPi = std::numbers::pi;

// Leaves the widget shown, so later changes can be grabbed directly. The image is in device
// pixels: the widget coordinates used by the tests name the right pixel at a device pixel ratio of
// 1.
QImage shot(QWidget &w)
{
    w.show();
    return w.grab().toImage();
}

// Compares channel by channel, limits included, and ignores alpha. With the default 12, a red of
// 0xBC (188) accepts 176 to 200.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// Qt Test runs the private slots in the order declared; a slot ending in _data fills the table for
// the slot of the same name, which then runs once per row.
class MarksTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyZarnTheme(*qApp, buildDarkTheme()); }

    void flagByCode_data();
    void flagByCode();
    void tileText_data();
    void tileText();
    void lowerCaseCodeDrawsTheFlag();
    void flagRedrawsOnlyWhenTheCodeChanges();

    void markGeometry_data();
    void markGeometry();
    void halfDrawnMark();

    void auroraGlows_data();
    void auroraGlows();
    void noGreenGlowAtLowIntensity();
    void lightIsTheSameInPiecesAndKeptOnlyForPartialRepaints();
    void keptLightIsLetGoOnceNothingIsPainted();
    void largeWindowsGetNoGlows();

    void cardLaysOutInsideRimAndPadding();
    void highlightGlowsIntoTheBleed();
};

// Codes are matched without regard to case or to blanks at either end. Whatever is not a known
// pair of letters falls back to the text tile; "USA" is not cut down to "US".
void MarksTest::flagByCode_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<CountryFlag>("flag");
    QTest::newRow("HK") << "HK" << CountryFlag::hongKong;
    QTest::newRow("CN") << "CN" << CountryFlag::china;
    QTest::newRow("lower case with a trailing blank") << "jp " << CountryFlag::japan;
    QTest::newRow("SG") << "SG" << CountryFlag::singapore;
    QTest::newRow("US") << "US" << CountryFlag::unitedStates;
    QTest::newRow("GB") << "GB" << CountryFlag::unitedKingdom;
    QTest::newRow("UK is the same flag") << " uk" << CountryFlag::unitedKingdom;
    QTest::newRow("IN") << "in" << CountryFlag::india;
    QTest::newRow("DE") << "DE" << CountryFlag::germany;
    QTest::newRow("unknown two letters") << "FR" << CountryFlag::textTile;
    QTest::newRow("empty") << "" << CountryFlag::textTile;
    QTest::newRow("three letters") << "USA" << CountryFlag::textTile;
}

void MarksTest::flagByCode()
{
    QFETCH(QString, code);
    QFETCH(CountryFlag, flag);
    QCOMPARE(countryFlag(code), flag);
}

// Blanks go before the letters are counted: " fr " is four characters long yet gives "FR", while a
// trimmed length other than two gives the dot.
void MarksTest::tileText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown code, upper-cased") << " fr "
                                               << "FR";
    QTest::newRow("empty") << ""
                           << "·";
    QTest::newRow("blanks only") << "   "
                                 << "·";
    QTest::newRow("one letter") << "x"
                                << "·";
    QTest::newRow("three letters") << "usa"
                                   << "·";
}

void MarksTest::tileText()
{
    QFETCH(QString, code);
    QFETCH(QString, text);
    QCOMPARE(countryTileText(code), text);
}

void MarksTest::lowerCaseCodeDrawsTheFlag()
{
    CountryMark japan(QStringLiteral("jp "));
    CountryMark unknown(QStringLiteral("zz"));
    const QPoint centre(20, 20);
    QVERIFY(near(shot(japan).pixelColor(centre), QColor(0xBC002D)));
    // The tile: dark field (the letters sit either side of the centre line's top).
    QVERIFY(near(shot(unknown).pixelColor(QPoint(4, 20)), QColor(0x0E1218)));
}

void MarksTest::flagRedrawsOnlyWhenTheCodeChanges()
{
    CountryMark mark(QStringLiteral("DE"));
    mark.show();
    QVERIFY(QTest::qWaitForWindowExposed(&mark));
    // Paints caused by showing the window have to be over before counting starts, or they would be
    // taken for redraws.
    QCoreApplication::processEvents();
    int paints = 0;
    struct Counter : QObject {
        int *n;
        explicit Counter(int *count) : n(count) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*n;
            // Returning false passes the event on, so the mark still paints as usual while it is
            // watched.
            return false;
        }
    } counter(&paints);
    mark.installEventFilter(&counter);
    mark.setCode(QStringLiteral("DE"));
    // A repaint is delivered by the event loop, so the loop has to run for a while before a count
    // of 0 means anything.
    QTest::qWait(50);
    QCOMPARE(paints, 0);
    mark.setCode(QStringLiteral("JP"));
    QTRY_COMPARE(paints, 1);
}

// Sweep and light both follow the progress clamped to 0..1: 0.5 gives a sweep of half pi and a
// light of 0.5. The green pier's limit is inclusive at 0.02; the gold pier needs the full 1.
void MarksTest::markGeometry_data()
{
    QTest::addColumn<qreal>("progress");
    QTest::addColumn<qreal>("sweep");
    QTest::addColumn<bool>("greenPier");
    QTest::addColumn<bool>("goldPier");
    QTest::addColumn<qreal>("light");
    QTest::newRow("below 0 clamps") << -0.4 << 0.0 << false << false << 0.0;
    QTest::newRow("0") << 0.0 << 0.0 << false << false << 0.0;
    QTest::newRow("just before the green pier") << 0.019 << 0.019 * kPi << false << false << 0.019;
    QTest::newRow("green pier from 0.02") << 0.02 << 0.02 * kPi << true << false << 0.02;
    QTest::newRow("half: half arch, green pier only") << 0.5 << kPi / 2 << true << false << 0.5;
    QTest::newRow("almost done: still no gold pier") << 0.99 << 0.99 * kPi << true << false << 0.99;
    QTest::newRow("done") << 1.0 << kPi << true << true << 1.0;
    QTest::newRow("above 1 clamps") << 1.6 << kPi << true << true << 1.0;
}

void MarksTest::markGeometry()
{
    QFETCH(qreal, progress);
    QFETCH(qreal, sweep);
    QFETCH(bool, greenPier);
    QFETCH(bool, goldPier);
    QFETCH(qreal, light);
    const ZarnMarkGeometry g = zarnMarkGeometry(100, progress);
    QCOMPARE(g.archStart, kPi);
    // qFuzzyCompare is relative and useless against 0, which the first rows expect, so 1 is added
    // to both sides.
    QVERIFY(qFuzzyCompare(1 + g.archSweep, 1 + sweep));
    QCOMPARE(g.greenPier.has_value(), greenPier);
    QCOMPARE(g.goldPier.has_value(), goldPier);
    QVERIFY(qFuzzyCompare(1 + g.lightOpacity, 1 + light));
    // The checks on has_value above already fail a row whose pier is missing, so this condition
    // cannot hide one.
    if (g.greenPier) {
        // Hangs 0.1 s straight down from the arch, just right of its left end.
        const QLineF pier = *g.greenPier;
        // At size 100 the arch has its centre at x 50 and a radius of 30, so the pier stands at 50
        // - 30 × 0.998, about 20.06.
        QVERIFY(qFuzzyCompare(pier.x1(), 50 - 30 * std::cos(0.02 * kPi)));
        QCOMPARE(pier.x2(), pier.x1());
        QVERIFY(qFuzzyCompare(pier.length(), 10.0));
    }
    if (g.goldPier)
        QVERIFY(qFuzzyCompare(g.goldPier->x1(), 80.0)); // the right end: 50 + 0.3 s
}

void MarksTest::halfDrawnMark()
{
    // Pixels at progress 0.5: the top of the arch is drawn, its right end and the gold pier are
    // not, the green pier is; the light shows half-transparent.
    ZarnMark mark;
    mark.setMarkSize(100);
    mark.setProgress(0.5);
    const QImage img = shot(mark);
    // Alpha tells drawn from undrawn, as the grab keeps unpainted parts of the mark transparent.
    auto alpha = [&](qreal x, qreal y) {
        return qAlpha(img.pixel(QPoint(qRound(x), qRound(y))));
    };
    QVERIFY(alpha(50, 30) > 200); // top of the arch (centre 60, radius 30)
    QCOMPARE(alpha(80, 60), 0);   // right end of the arch
    QCOMPARE(alpha(80, 66), 0);   // gold pier
    const QColor greenPier = img.pixelColor(QPoint(20, 66));
    QVERIFY2(near(greenPier, QColor(0x3DDBA6), 20), qPrintable(greenPier.name()));
    // Half of 255 is about 128; the range leaves room for the edges and for rounding y to 59.
    const int lightAlpha = alpha(50, 59.4);
    QVERIFY2(lightAlpha > 100 && lightAlpha < 160, qPrintable(QString::number(lightAlpha)));

    mark.setProgress(1.0);
    QVERIFY(qAlpha(mark.grab().toImage().pixel(80, 66)) > 200);
}

// Gold is 0.55 × base × intensity, with a base of 0.22 in dark and 0.12 in light and the intensity
// held to 0..2. The green values fit base × intensity × (intensity - 0.3), from 0 up to a cap of
// 0.2: in dark, 0.55 gives 0.22 × 0.55 × 0.25 = 0.03025, and 2 would give 0.748, so 0.2 is used.
void MarksTest::auroraGlows_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<qreal>("intensity");
    QTest::addColumn<qreal>("gold");
    QTest::addColumn<qreal>("green");
    QTest::newRow("dark, idle shell") << true << 0.28 << 0.55 * 0.22 * 0.28 << 0.0;
    QTest::newRow("dark, 0.3: no green yet") << true << 0.3 << 0.55 * 0.22 * 0.3 << 0.0;
    QTest::newRow("dark, connected shell") << true << 0.55 << 0.55 * 0.22 * 0.55 << 0.22 * 0.55 * 0.25;
    QTest::newRow("dark, sign-in") << true << 1.0 << 0.55 * 0.22 << 0.22 * 0.7;
    QTest::newRow("dark, 2: green capped at 0.2") << true << 2.0 << 0.55 * 0.44 << 0.2;
    QTest::newRow("dark, above 2 looks like 2") << true << 7.0 << 0.55 * 0.44 << 0.2;
    QTest::newRow("dark, negative") << true << -1.0 << 0.0 << 0.0;
    QTest::newRow("light, sign-in") << false << 1.0 << 0.55 * 0.12 << 0.12 * 0.7;
    QTest::newRow("light, connected shell") << false << 0.55 << 0.55 * 0.12 * 0.55 << 0.12 * 0.55 * 0.25;
}

void MarksTest::auroraGlows()
{
    QFETCH(bool, dark);
    QFETCH(qreal, intensity);
    QFETCH(qreal, gold);
    QFETCH(qreal, green);
    // The namespace is spelled out because the plain name would find this test's own slot first.
    const AuroraGlows g = zarn::auroraGlows(dark, intensity, QSizeF(1040, 720));
    QVERIFY(g.drawn);
    QVERIFY2(std::abs(g.goldOpacity - gold) < 1e-9, qPrintable(QString::number(g.goldOpacity)));
    QVERIFY2(std::abs(g.greenOpacity - green) < 1e-9, qPrintable(QString::number(g.greenOpacity)));
    // Gold from above the top edge, green just above the middle; radii of the shortest side.
    QCOMPARE(g.goldCentre, QPointF(520, 360 - 1.25 * 360));
    // For 1040 × 720 the gold centre lies at y -90 with radius 864, the green one at y 342 with
    // radius 648.
    QCOMPARE(g.goldRadius, 1.2 * 720);
    QCOMPARE(g.greenCentre, QPointF(520, 360 - 0.05 * 360));
    QCOMPARE(g.greenRadius, 0.9 * 720);

    QVERIFY(zarn::auroraGlows(dark, intensity, QSizeF(2000, 1000)).drawn); // exactly 2,000,000
    QVERIFY(!zarn::auroraGlows(dark, intensity, QSizeF(2001, 1000)).drawn);
}

void MarksTest::noGreenGlowAtLowIntensity()
{
    // At the green glow's centre the page leans to gold (red over green) unless the green glow is there.
    AuroraBackground bg;
    bg.resize(400, 300);
    // The green centre again: half the height less 0.05 of that half is 0.475 of the height, here
    // 142.5, rounded to 143.
    const QPoint centre(200, qRound(0.475 * 300));
    auto greenLead = [&](qreal intensity) {
        bg.setIntensity(intensity);
        const QColor c = shot(bg).pixelColor(centre);
        return c.green() - c.red();
    };
    QVERIFY2(greenLead(0.3) <= 2, qPrintable(QString::number(greenLead(0.3))));
    QVERIFY2(greenLead(1.0) >= 15, qPrintable(QString::number(greenLead(1.0))));
}

void MarksTest::lightIsTheSameInPiecesAndKeptOnlyForPartialRepaints()
{
    AuroraBackground bg;
    bg.setIntensity(1.0);
    bg.resize(900, 640);
    const QImage whole = shot(bg);
    // A paint of the whole page keeps nothing.
    QCOMPARE(bg.keptTiles(), 0);

    // Small repaints at odd places draw from kept tiles, and join with the whole page exactly.
    QImage pieces(whole.size(), whole.format());
    // A pixel that no piece covers stays black and shows up in the final comparison.
    pieces.fill(Qt::black);
    // The three areas fill 900 × 640 without overlap: a full-width strip 200 high, then 333 and
    // 567 side by side for the other 440.
    for (const QRect &area : {QRect(0, 0, 900, 200), QRect(0, 200, 333, 440), QRect(333, 200, 567, 440)}) {
        for (int y = area.top(); y <= area.bottom(); y += 97) {
            for (int x = area.left(); x <= area.right(); x += 131) {
                // Clipping keeps the last piece inside its area: the one starting at x 786 is 114
                // wide instead of 131.
                const QRect piece = QRect(x, y, 131, 97) & area;
                bg.render(&pieces, piece.topLeft(), QRegion(piece), QWidget::DrawWindowBackground);
            }
        }
    }
    QVERIFY(bg.keptTiles() > 0);
    QCOMPARE(pieces, whole);
}

void MarksTest::keptLightIsLetGoOnceNothingIsPainted()
{
    AuroraBackground bg;
    bg.setIntensity(1.0);
    bg.resize(900, 640);
    const QImage whole = shot(bg);
    // A band across the page, as the waves repaint it frame after frame: its tiles are kept.
    const QRect band(0, 300, 900, 150);
    QImage frame(whole.size(), whole.format());
    for (int i = 0; i < 3; ++i)
        bg.render(&frame, band.topLeft(), QRegion(band), QWidget::DrawWindowBackground);
    // Read before the event loop runs again, while the tiles of the last paint are still there.
    const int kept = bg.keptTiles();
    QVERIFY2(kept >= 16, qPrintable(QString::number(kept)));
    // Nothing painted for a moment: the page lets them go, and draws the same light again after.
    QTRY_COMPARE_WITH_TIMEOUT(bg.keptTiles(), 0, 3000);
    // Equality with the first picture shows that dropping the tiles loses nothing of the light.
    QCOMPARE(shot(bg), whole);
}

void MarksTest::largeWindowsGetNoGlows()
{
    AuroraBackground bg;
    bg.setIntensity(2.0);
    bg.resize(1500, 1400); // 2.1 million square px
    const QPoint underGold(750, 4);
    QCOMPARE(shot(bg).pixelColor(underGold), ZarnScheme::dark().background);
    // 1,960,000 square px is under the limit of 2,000,000, so the same page gets its glow back.
    // The pixel is now 50 px right of the middle, still well within the gold radius.
    bg.resize(1400, 1400);
    QVERIFY(shot(bg).pixelColor(underGold) != ZarnScheme::dark().background);
}

void MarksTest::cardLaysOutInsideRimAndPadding()
{
    GlassCard card;
    auto *child = new QWidget;
    card.setChild(child);
    card.setPadding(14);
    card.resize(200, 120);
    card.show();
    QCOMPARE(card.cardRect(), card.rect());
    // Padding 14 plus a rim of 1 takes 15 from each side: 200 - 30 = 170 and 120 - 30 = 90.
    QCOMPARE(child->geometry(), QRect(15, 15, 170, 90));

    card.setBleed(QMargins(10, 6, 10, 14));
    // The bleed comes off first, leaving a card of 180 × 100 at (10, 6); the same 15 inside it
    // gives (25, 21) and 150 × 70. The new layout may need the event loop, hence the retry.
    QTRY_COMPARE(child->geometry(), QRect(25, 21, 150, 70));
    QCOMPARE(card.cardRect(), QRect(10, 6, 180, 100));
}

void MarksTest::highlightGlowsIntoTheBleed()
{
    GlassCard card;
    card.setBleed(GlassCard::fullBleed());
    card.resize(300, 200);
    // Taken after the bleed and size are set, because cardRect depends on both. The bottom bleed
    // has to be at least 6 px deep for this pixel to exist.
    const QPoint belowCard(150, card.cardRect().bottom() + 6);
    const QColor plain = shot(card).pixelColor(belowCard);
    card.setHighlight(true);
    // A grab paints afresh, so there is no need to wait for the highlight's own repaint.
    const QColor lit = card.grab().toImage().pixelColor(belowCard);
    QCOMPARE(plain.alpha(), 0);
    QVERIFY2(lit.alpha() > 0 && lit.green() > lit.red(), qPrintable(lit.name(QColor::HexArgb)));
}

// Supplies main() with the QApplication that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(MarksTest)
#include "marks_test.moc"
