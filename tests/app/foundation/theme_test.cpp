/*
 * Checks the theme layer by value and by painted result: the scheme and theme colours, the style
 * sheet, the font families and glyphs, and the widgets that draw with them. The first tests
 * compare built schemes and themes with tables of expected colours. The later ones apply a theme
 * to the running application and ask a widget's scheme or read pixels from a grab of it. The
 * applied theme is application-wide and outlives the test that set it, so a test that depends on
 * one applies it first.
 */
#include "app/foundation/theme.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QLineEdit>
#include <QRawFont>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

using namespace zarn;

namespace {

// Every glyph of the text is found in a real face (no missing-glyph boxes); returns the faces.
QStringList facesFor(const QString &text, const QFont &font, bool *allFound)
{
    // glyphRuns() has nothing to return until a line has been created between beginLayout() and
    // endLayout().
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    *allFound = true;
    // Text that needs fallback fonts is split into several runs, so a family can appear more than
    // once. Glyph index 0 is a font's missing-glyph box. An empty text gives no runs and leaves
    // allFound true.
    for (const QGlyphRun &run : layout.glyphRuns()) {
        faces << run.rawFont().familyName();
        for (quint32 glyph : run.glyphIndexes())
            *allFound = *allFound && glyph != 0;
    }
    return faces;
}

// grab() renders the widget into an image. The point counts image pixels, which match widget
// coordinates only at a device pixel ratio of 1.
QColor pixelAt(QWidget &w, QPoint p)
{
    return w.grab().toImage().pixelColor(p);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. There is no init() or cleanup()
// here, so nothing resets the theme between them.
class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void schemesHoldTheTable();
    void themeEssentials();
    void schemeFollowsTheAppliedTheme();
    void styleSheetHasNoUnfilledPlaceholders();
    void fontsCarryTheFallbackList();
    void bundledFontsAreTheFontFilesOfTheFolder();
    void displayStyle();
    void chineseTextFindsACjkFace();
    void iconFontHasTheButtonsGlyphs();
    void textFieldBordersShowFocusAndError();
    void switchTakesThemeColours();
};

void ThemeTest::schemesHoldTheTable()
{
    struct Row {
        const char *field;
        std::function<QColor(const ZarnScheme &)> get;
        QRgb dark;
        QRgb light;
    };
    // Values are 0xAARRGGBB: the dark hairline 0x14FFFFFF is white at alpha 20 of 255, about 8 %.
    const Row rows[] = {
        {"background", [](auto &s) { return s.background; }, 0xFF07090D, 0xFFF7F3EC},
        {"surface", [](auto &s) { return s.surface; }, 0xFF0E1218, 0xFFFFFDF9},
        {"surfaceRaised", [](auto &s) { return s.surfaceRaised; }, 0xFF151A22, 0xFFF1EADD},
        {"ink", [](auto &s) { return s.ink; }, 0xFFEEF1F4, 0xFF0B1A24},
        {"inkMuted", [](auto &s) { return s.inkMuted; }, 0xFF959DAA, 0xFF4A5560},
        {"inkFaint", [](auto &s) { return s.inkFaint; }, 0xFF5E6672, 0xFF7A848D},
        {"hairline", [](auto &s) { return s.hairline; }, 0x14FFFFFF, 0x1A0B1A24},
        {"displayInk", [](auto &s) { return s.displayInk; }, 0xFFF6F1E7, 0xFF0B1A24},
    };
    const ZarnScheme dark = ZarnScheme::dark();
    const ZarnScheme light = ZarnScheme::light();
    for (const Row &row : rows) {
        // rgba() keeps the alpha; rgb() would report the translucent hairline as opaque. The field
        // name is what a failure prints.
        QVERIFY2(row.get(dark).rgba() == row.dark, row.field);
        QVERIFY2(row.get(light).rgba() == row.light, row.field);
    }
    QVERIFY(dark.isDark);
    QVERIFY(!light.isDark);
}

void ThemeTest::themeEssentials()
{
    struct Row {
        const char *item;
        std::function<QColor(const ZarnTheme &)> get;
        QRgb dark;
        QRgb light;
    };
    // The two themes do not always map a role to the same ink: hintText equals the scheme's
    // inkFaint in the dark theme (5E6672) but its inkMuted in the light one (4A5560).
    const Row rows[] = {
        {"primary", [](auto &t) { return t.primary; }, 0xFF3DDBA6, 0xFF13906A},
        {"onPrimary", [](auto &t) { return t.onPrimary; }, 0xFF07090D, 0xFFFFFFFF},
        {"secondary", [](auto &t) { return t.secondary; }, 0xFFE2BE7E, 0xFFC9963E},
        {"onSecondary", [](auto &t) { return t.onSecondary; }, 0xFF241505, 0xFF000000},
        {"error", [](auto &t) { return t.error; }, 0xFFFF7A7F, 0xFFFF7A7F},
        {"onError", [](auto &t) { return t.onError; }, 0xFF000000, 0xFFFFFFFF},
        {"surface", [](auto &t) { return t.surface; }, 0xFF0E1218, 0xFFFFFDF9},
        {"onSurface", [](auto &t) { return t.onSurface; }, 0xFFEEF1F4, 0xFF0B1A24},
        {"pageBackground", [](auto &t) { return t.pageBackground; }, 0xFF07090D, 0xFFF7F3EC},
        {"divider", [](auto &t) { return t.divider; }, 0x14FFFFFF, 0x1A0B1A24},
        {"hintText", [](auto &t) { return t.hintText; }, 0xFF5E6672, 0xFF4A5560},
        {"switchThumbOff", [](auto &t) { return t.switchThumbOff; }, 0xFF959DAA, 0xFF4A5560},
        {"switchTrackOff", [](auto &t) { return t.switchTrackOff; }, 0x1FFFFFFF, 0xFFE4DCCD},
    };
    const ZarnTheme dark = buildDarkTheme();
    const ZarnTheme light = buildLightTheme();
    for (const Row &row : rows) {
        QVERIFY2(row.get(dark).rgba() == row.dark, row.item);
        QVERIFY2(row.get(light).rgba() == row.light, row.item);
    }
    // Tints: selected chips are gold at 22 % / 28 %, the on-track the primary at 35 %.
    QCOMPARE(dark.chipSelected.rgb(), QColor(0xE2BE7E).rgb());
    // The alpha is rounded to a whole step: 0.22 × 255 = 56.1 gives 56, 0.28 × 255 = 71.4 gives
    // 71, and 0.35 × 255 = 89.25 gives 89.
    QCOMPARE(dark.chipSelected.alpha(), qRound(0.22 * 255));
    QCOMPARE(light.chipSelected.alpha(), qRound(0.28 * 255));
    // rgb() ignores alpha, so the tint's base colour and its strength are checked apart.
    QCOMPARE(light.switchTrackOn.rgb(), light.primary.rgb());
    QCOMPARE(light.switchTrackOn.alpha(), qRound(0.35 * 255));
}

void ThemeTest::schemeFollowsTheAppliedTheme()
{
    // Style sheets hand styled widgets (buttons among them) the application's palette, so a view
    // deep in a styled tree must still see the theme that was applied.
    QWidget page;
    auto *layout = new QVBoxLayout(&page);
    auto *button = new ConnectButton;
    // The layout hands the button to the page, which deletes it when the page leaves scope.
    layout->addWidget(button);
    page.show();

    applyZarnTheme(*qApp, buildDarkTheme());
    // The same button is asked after each change, so an answer kept from the first theme would
    // fail below.
    QVERIFY(ZarnScheme::of(button).isDark);
    applyZarnTheme(*qApp, buildLightTheme());
    QVERIFY(!ZarnScheme::of(button).isDark);

    // A page may force its own scheme.
    page.setProperty(kThemeDarkProperty, true);
    // The light theme is still applied and the property sits on the page, so a dark answer has to
    // come from the button's ancestor.
    QVERIFY(ZarnScheme::of(button).isDark);
}

void ThemeTest::styleSheetHasNoUnfilledPlaceholders()
{
    for (const ZarnTheme &theme : {buildDarkTheme(), buildLightTheme()}) {
        const QString sheet = zarnStyleSheet(theme);
        // No percent sign may remain at all, so a literal one in the sheet would fail here as
        // well.
        QVERIFY2(!sheet.contains(u'%'), qPrintable(sheet));
    }
}

void ThemeTest::fontsCarryTheFallbackList()
{
    const QStringList fallbacks{
        "Segoe UI",           "PingFang SC",   "Hiragino Sans GB",   "Noto Sans CJK SC",
        "Noto Sans SC",       "Noto Sans CJK", "Source Han Sans SC", "Microsoft YaHei",
        "Microsoft YaHei UI", "Roboto",        "sans-serif"};
    // List comparison is order-sensitive, and the order decides which installed family is tried
    // first.
    QCOMPARE(zarnFallbackFamilies(), fallbacks);
    QCOMPARE(zarnFont(14).families(), QStringList{"Manrope"} + fallbacks);
    QCOMPARE(zarnButtonFont().families(), QStringList{"Manrope"} + fallbacks);
    QCOMPARE(zarnButtonFont().weight(), QFont::DemiBold);
    // families() only repeats what was asked for; QFontInfo tells which face was really matched,
    // so this fails where Manrope is not available.
    QCOMPARE(QFontInfo(zarnFont(14)).family(), QStringLiteral("Manrope"));
}

void ThemeTest::bundledFontsAreTheFontFilesOfTheFolder()
{
    QString face;
    QDirIterator found(QStringLiteral("/usr/share/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
                       QDirIterator::Subdirectories);
    if (found.hasNext())
        face = found.next();
    // scripts/setup-deps.sh installs TrueType faces (Manrope among them).
    QVERIFY2(!face.isEmpty(), "no TrueType face under /usr/share/fonts to copy");
    QTemporaryDir dir;
    QVERIFY(QFile::copy(face, dir.filePath(QStringLiteral("Face.TTF")))); // suffixes in any case
    // QVERIFY returns from the lambda only: a failed open marks the test as failed, but the lines
    // after the call still run.
    const auto write = [&](const QString &name) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a font");
    };
    write(QStringLiteral("notes.txt"));
    write(QStringLiteral("ttf"));         // the suffix is not the whole name
    write(QStringLiteral("broken.otf"));  // a font file Qt cannot read is not counted
    // A folder with a font suffix is not a font file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("nested.ttf")));
    // Of the five entries only Face.TTF counts.
    QCOMPARE(loadBundledFonts(dir.path()), 1);
    QCOMPARE(loadBundledFonts(dir.filePath(QStringLiteral("missing"))), 0);
}

void ThemeTest::displayStyle()
{
    // The zarn:: prefix is needed because the plain name would find this test method first.
    const TextStyle style = zarn::displayStyle(QColor(0xFF112233), 22);
    QCOMPARE(style.font.families().value(0), QStringLiteral("Fraunces"));
    QCOMPARE(style.font.families().mid(1), zarnFallbackFamilies());
    QCOMPARE(style.font.weight(), QFont::Medium);
    QCOMPARE(style.font.letterSpacingType(), QFont::AbsoluteSpacing);
    // The spacing is -0.4 px. In 64ths that is -25.6, so a stored -25 or -26 is off by less than
    // one step.
    QVERIFY(std::abs(style.font.letterSpacing() + 0.4) <= 1.0 / 64); // stored in 1/64 px
    QCOMPARE(style.lineHeight, 1.08);
    QCOMPARE(style.color, QColor(0xFF112233));

    QWidget view;
    applyZarnTheme(*qApp, buildDarkTheme());
    // Without a colour argument the display style takes the ink of the scheme now applied; the
    // last check shows that a given colour wins over it.
    QCOMPARE(zarnDisplay(&view, 19).color, ZarnScheme::dark().displayInk);
    applyZarnTheme(*qApp, buildLightTheme());
    QCOMPARE(zarnDisplay(&view, 19).color, ZarnScheme::light().displayInk);
    QCOMPARE(zarnDisplay(&view, 19, QColor(Qt::red)).color, QColor(Qt::red));
}

void ThemeTest::chineseTextFindsACjkFace()
{
    for (const QFont &font :
         {zarnFont(14), zarnFont(9.5, QFont::DemiBold), zarn::displayStyle(Qt::white, 22).font}) {
        bool allFound = false;
        const QStringList faces = facesFor(QString::fromUtf8("下载 已连接"), font, &allFound);
        QVERIFY2(allFound, qPrintable(faces.join(u',')));
        // The face's name must contain "CJK", so another fallback such as Microsoft YaHei would
        // fail even with every glyph found.
        QVERIFY2(faces.join(u',').contains(QStringLiteral("CJK")), qPrintable(faces.join(u',')));
    }
}

void ThemeTest::iconFontHasTheButtonsGlyphs()
{
    const QFont font = zarnIconFont(24);
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Material Icons"));
    // A raw font is a single face without fallbacks, so a glyph borrowed from another font cannot
    // pass for an icon.
    const QRawFont raw = QRawFont::fromFont(font);
    for (char16_t code :
         {icon::verifiedUser, icon::autorenew, icon::powerSettingsNew, icon::south, icon::north, icon::speed})
        QVERIFY2(raw.supportsCharacter(QChar(code)), qPrintable(QString::number(code, 16)));
}

void ThemeTest::textFieldBordersShowFocusAndError()
{
    applyZarnTheme(*qApp, buildDarkTheme());
    QWidget page;
    useZarnSheet(&page);
    auto *layout = new QVBoxLayout(&page);
    auto *focused = new QLineEdit;
    auto *failing = new QLineEdit;
    auto *plain = new QLineEdit;
    for (QLineEdit *e : {focused, failing, plain}) {
        e->setFixedWidth(200);
        layout->addWidget(e);
    }
    page.show();
    // A widget gets keyboard focus only in the active window, so activation has to be complete
    // before setFocus().
    QApplication::setActiveWindow(&page);
    QVERIFY(QTest::qWaitForWindowActive(&page));
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    // The error goes to a field without focus, so each of the three shows one state alone.
    setFieldError(failing, true);

    // The middle of the left border: green when focused, red on error, neither otherwise.
    auto border = [](QLineEdit *e) {
        return pixelAt(*e, QPoint(0, e->height() / 2));
    };
    const QColor green = border(focused);
    const QColor red = border(failing);
    const QColor none = border(plain);
    // The bounds are loose ranges: the dark primary 3DDBA6 (red 61, green 219) fits the first and
    // the error colour FF7A7F (red 255, green 122) the second.
    QVERIFY2(green.green() > 150 && green.red() < 120, qPrintable(green.name()));
    QVERIFY2(red.red() > 200 && red.green() < 160, qPrintable(red.name()));
    QVERIFY2(none.red() < 90 && none.green() < 90, qPrintable(none.name()));

    // Clearing the error must bring the plain border back on a field already shown, within the
    // same bound of 90 for red.
    setFieldError(failing, false);
    QVERIFY2(border(failing).red() < 90, qPrintable(border(failing).name()));
}

void ThemeTest::switchTakesThemeColours()
{
    for (const ZarnTheme &theme : {buildDarkTheme(), buildLightTheme()}) {
        applyZarnTheme(*qApp, theme);
        ToggleSwitch toggle;
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        // The samples lie 9 px either side of the centre: a switch 40 px wide would be read at x =
        // 11 and x = 29.
        const QPoint left(toggle.width() / 2 - 9, toggle.height() / 2);
        const QPoint right(toggle.width() / 2 + 9, toggle.height() / 2);
        // Off: the muted thumb sits on the left.
        QCOMPARE(pixelAt(toggle, left).rgb(), theme.switchThumbOff.rgb());

        // The spy must exist before the click, since it records only later signals. The checked
        // state is tested at once, while the thumb's colour is polled until it has moved.
        QSignalSpy toggled(&toggle, &QAbstractButton::toggled);
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        QVERIFY(toggle.isChecked());
        // On: the primary thumb slides to the right.
        QTRY_COMPARE(pixelAt(toggle, right).rgb(), theme.switchThumbOn.rgb());
    }
}

// QTEST_MAIN creates the QApplication that qApp, the widgets and the fonts need. The moc file is
// included because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
