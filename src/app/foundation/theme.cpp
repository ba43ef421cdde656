/*
 * Builds the two colour themes and carries them into Qt as a palette, a style sheet and fonts. The
 * brightness is kept as a dynamic property on the application, which ZarnScheme::of reads back
 * whenever a view asks for its colours. Two more properties, one for label tones and one for roots
 * that carry the sheet, let applyZarnTheme find the widgets it must recolour on a switch. The font
 * helpers share one fallback list and one pixel-to-point conversion, and loadBundledFonts
 * registers the font files found in a folder.
 */
#include "app/foundation/theme.h"

#include "app/foundation/zarn_style.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <utility>

namespace zarn {

namespace {

// The alpha runs from 0 to 255 and replaces the one in rgb, which QColor::fromRgb ignores: 0x14
// gives 20 of 255, about 8 percent.
QColor withAlpha(QRgb rgb, int alpha)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlpha(alpha);
    return c;
}

// Writes the alpha as a whole number from 0 to 255, so the dark hairline becomes "rgba(255, 255,
// 255, 20)". Keeping it in the text lets translucent colours survive the trip into the sheet.
QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The sheet's QLabel selectors use this same property name, so the two must change together.
constexpr const char *kToneProperty = "tone";
constexpr const char *kSheetProperty = "zarnSheet";

// An unknown or empty tone falls through to the normal ink, so a misspelt name still gives
// readable text.
QColor toneColour(const QString &tone, const ZarnTheme &theme)
{
    if (tone == QLatin1String("muted"))
        return theme.scheme.inkMuted;
    if (tone == QLatin1String("faint"))
        return theme.scheme.inkFaint;
    if (tone == QLatin1String("error"))
        return theme.error;
    if (tone == QLatin1String("display"))
        return theme.scheme.displayInk;
    return theme.scheme.ink;
}

// The tone through the label's own palette, for labels outside a sheet (inside one, the sheet's rule
// for the tone gives the same colour).
void paintTone(QWidget *label, const ZarnTheme &theme)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toneColour(label->property(kToneProperty).toString(), theme));
    label->setPalette(palette);
}

} // namespace

ZarnScheme ZarnScheme::dark()
{
    return ZarnScheme{
        .background = QColor::fromRgb(0xFF07090D),
        .surface = QColor::fromRgb(0xFF0E1218),
        .surfaceRaised = QColor::fromRgb(0xFF151A22),
        .ink = QColor::fromRgb(0xFFEEF1F4),
        .inkMuted = QColor::fromRgb(0xFF959DAA),
        .inkFaint = QColor::fromRgb(0xFF5E6672),
        .hairline = withAlpha(0xFFFFFFFF, 0x14),
        .displayInk = QColor::fromRgb(0xFFF6F1E7),
        .isDark = true,
    };
}

ZarnScheme ZarnScheme::light()
{
    return ZarnScheme{
        .background = QColor::fromRgb(0xFFF7F3EC),
        .surface = QColor::fromRgb(0xFFFFFDF9),
        .surfaceRaised = QColor::fromRgb(0xFFF1EADD),
        .ink = QColor::fromRgb(0xFF0B1A24),
        .inkMuted = QColor::fromRgb(0xFF4A5560),
        .inkFaint = QColor::fromRgb(0xFF7A848D),
        .hairline = withAlpha(0xFF0B1A24, 0x1A),
        .displayInk = QColor::fromRgb(0xFF0B1A24),
        .isDark = false,
    };
}

// The nearest mark wins, searching from the view up through its parents and then the application.
// A null view skips straight to the application's mark.
ZarnScheme ZarnScheme::of(const QWidget *view)
{
    for (const QWidget *w = view; w; w = w->parentWidget()) {
        const QVariant mark = w->property(kThemeDarkProperty);
        // Validity is tested apart from the value, because a mark of false is a real answer: it
        // forces the light scheme, while an absent property lets the search go on.
        if (mark.isValid())
            return mark.toBool() ? dark() : light();
    }
    if (const QCoreApplication *app = QCoreApplication::instance()) {
        const QVariant mark = app->property(kThemeDarkProperty);
        if (mark.isValid())
            return mark.toBool() ? dark() : light();
    }
    // No theme applied yet: follow the platform's window colour.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? dark() : light();
}

// The translucent entries scale an opaque base colour, so the selected chip is gold at 22 percent
// and lets the surface behind it show through.
ZarnTheme buildDarkTheme()
{
    const ZarnScheme s = ZarnScheme::dark();
    return ZarnTheme{
        .scheme = s,
        .primary = QColor::fromRgb(tone::green),
        .onPrimary = QColor::fromRgb(0xFF07090D),
        .secondary = QColor::fromRgb(tone::gold),
        .onSecondary = QColor::fromRgb(0xFF241505),
        .error = QColor::fromRgb(tone::red),
        .onError = Qt::black,
        .surface = s.surface,
        .onSurface = s.ink,
        .pageBackground = s.background,
        .divider = s.hairline,
        .hintText = s.inkFaint,
        .chipSelected = withOpacity(QColor::fromRgb(tone::gold), 0.22),
        .switchThumbOn = QColor::fromRgb(tone::green),
        .switchThumbOff = s.inkMuted,
        .switchTrackOn = withOpacity(QColor::fromRgb(tone::green), 0.35),
        .switchTrackOff = withAlpha(0xFFFFFFFF, 0x1F),
    };
}

ZarnTheme buildLightTheme()
{
    const ZarnScheme s = ZarnScheme::light();
    // Light surfaces use a deeper green than tone::green. It is held in a local because the switch
    // thumb and its translucent track must match the primary colour.
    const QColor primary = QColor::fromRgb(0xFF13906A);
    return ZarnTheme{
        .scheme = s,
        .primary = primary,
        .onPrimary = Qt::white,
        .secondary = QColor::fromRgb(0xFFC9963E),
        .onSecondary = Qt::black,
        .error = QColor::fromRgb(tone::red),
        .onError = Qt::white,
        .surface = s.surface,
        .onSurface = s.ink,
        .pageBackground = s.background,
        .divider = s.hairline,
        .hintText = s.inkMuted,
        .chipSelected = withOpacity(QColor::fromRgb(tone::gold), 0.28),
        .switchThumbOn = primary,
        .switchThumbOff = s.inkMuted,
        .switchTrackOn = withOpacity(primary, 0.35),
        .switchTrackOff = QColor::fromRgb(0xFFE4DCCD),
    };
}

// Only the brightness comes from the view; the theme is built afresh on each call, so a caller
// that needs several colours does well to keep the result.
ZarnTheme zarnTheme(const QWidget *view)
{
    return ZarnScheme::of(view).isDark ? buildDarkTheme() : buildLightTheme();
}

// Translates the theme into Qt's colour roles, for widgets that are drawn from the palette rather
// than from the sheet.
QPalette zarnPalette(const ZarnTheme &t)
{
    const ZarnScheme &s = t.scheme;
    QPalette p;
    p.setColor(QPalette::Window, s.background);
    p.setColor(QPalette::WindowText, s.ink);
    p.setColor(QPalette::Base, s.surface);
    p.setColor(QPalette::AlternateBase, s.surfaceRaised);
    p.setColor(QPalette::Text, s.ink);
    p.setColor(QPalette::Button, s.surfaceRaised);
    p.setColor(QPalette::ButtonText, s.ink);
    p.setColor(QPalette::BrightText, t.error);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, t.onPrimary);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::LinkVisited, t.secondary);
    p.setColor(QPalette::PlaceholderText, t.hintText);
    p.setColor(QPalette::ToolTipBase, s.surface);
    p.setColor(QPalette::ToolTipText, s.ink);
    // Bevel roles of the base style: kept close to the surfaces so nothing looks embossed.
    p.setColor(QPalette::Light, s.surfaceRaised.lighter(115));
    p.setColor(QPalette::Midlight, s.surfaceRaised);
    // The bevel shades move in opposite directions: on dark surfaces Mid is lightened to stay
    // visible, on light ones it is darkened.
    p.setColor(QPalette::Mid, s.isDark ? s.surfaceRaised.lighter(130) : s.surfaceRaised.darker(110));
    p.setColor(QPalette::Dark, s.isDark ? s.background : s.surfaceRaised.darker(125));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, s.isDark ? 160 : 60));
    // Must come after the assignments above: setColor without a group writes the role for every
    // group, and would overwrite these disabled colours.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, s.inkFaint);
    }
    return p;
}

// Fills a template whose colours stand as %names. A new name needs an entry in the table below, or
// it stays in the sheet as plain text and its rule does not parse.
QString zarnStyleSheet(const ZarnTheme &t)
{
    const ZarnScheme &s = t.scheme;
    // Disabled controls take their colours from the ink, at 12 percent for the fill and 38 percent
    // for the text, so one rule suits both brightnesses.
    const QColor disabledFill = withOpacity(s.ink, 0.12);
    const QColor disabledText = withOpacity(s.ink, 0.38);
    QString sheet = QStringLiteral(R"(
QPushButton {
    background-color: %primary; color: %onPrimary; border: none; border-radius: 14px;
    padding: 12px 22px; min-height: 20px;
}
QPushButton:hover { background-color: %primaryHover; }
QPushButton:pressed { background-color: %primaryPressed; }
QPushButton:disabled { background-color: %disabledFill; color: %disabledText; }
QPushButton[variant="outlined"] {
    background-color: transparent; color: %primary; border: 1px solid %hairline;
    min-height: 46px; padding: 0px 22px;
}
QPushButton[variant="text"] { background-color: transparent; color: %primary; padding: 12px 12px; }
QPushButton[variant="outlined"]:hover, QPushButton[variant="text"]:hover { background-color: %primaryWash; }
QPushButton[variant="outlined"]:disabled, QPushButton[variant="text"]:disabled {
    background-color: transparent; color: %disabledText;
}
QPushButton[variant="inline"] {
    background-color: transparent; color: %primary; padding: 4px 0px; min-height: 0px; text-align: left;
}
QPushButton[variant="inline"]:hover { background-color: transparent; color: %primaryHover; text-decoration: underline; }
QPushButton[variant="inline"]:pressed { background-color: transparent; color: %primaryPressed; }
QPushButton[variant="chip"] {
    background-color: transparent; color: %ink; border: 1px solid %hairline; border-radius: 16px;
    min-height: 30px; max-height: 30px; padding: 0px 14px;
}
QPushButton[variant="chip"]:hover { background-color: %raised; }
QPushButton[variant="chip"]:checked { background-color: %chipSelected; }
QLineEdit, QPlainTextEdit, QTextEdit {
    background-color: %surface; color: %ink; border: 1px solid %hairline; border-radius: 14px;
    padding: 14px; selection-background-color: %selection; selection-color: %ink;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid %focus; }
QLineEdit[error="true"], QPlainTextEdit[error="true"], QTextEdit[error="true"] { border: 1px solid %error; }
QLineEdit[variant="plain"], QLineEdit[variant="plain"]:focus {
    background-color: transparent; border: none; border-radius: 0px; padding: 0px;
}
QDialog { background-color: %surface; }
QFrame[zarnRole="dialog"], QFrame[zarnRole="snackbar"] {
    background-color: %surface; border: 1px solid %hairline; border-radius: 20px;
}
QFrame[zarnRole="sheet"] {
    background-color: %surface; border: 1px solid %hairline; border-bottom: none;
    border-top-left-radius: 24px; border-top-right-radius: 24px;
}
QLabel[tone="muted"] { color: %inkMuted; }
QLabel[tone="faint"] { color: %inkFaint; }
QLabel[tone="error"] { color: %error; }
QLabel[tone="display"] { color: %displayInk; }
QMenu { background-color: %surface; color: %ink; border: 1px solid %hairline; padding: 6px; }
QMenu::item { padding: 8px 18px; border-radius: 8px; }
QMenu::item:selected { background-color: %raised; }
QMenu::item:disabled { color: %disabledText; }
QMenu::separator { height: 1px; background: %hairline; margin: 6px 8px; }
)");
    // Longest names first, so that "%primaryHover" is not eaten by "%primary".
    const std::pair<const char *, QColor> values[] = {
        {"%primaryPressed", t.primary.darker(112)},
        {"%primaryHover", t.primary.lighter(108)},
        {"%primaryWash", withOpacity(t.primary, 0.08)},
        {"%disabledFill", disabledFill},
        {"%disabledText", disabledText},
        {"%chipSelected", t.chipSelected},
        {"%onPrimary", t.onPrimary},
        {"%selection", withOpacity(t.primary, 0.35)},
        {"%hairline", s.hairline},
        {"%displayInk", s.displayInk},
        {"%inkMuted", s.inkMuted},
        {"%inkFaint", s.inkFaint},
        {"%primary", t.primary},
        {"%surface", s.surface},
        {"%raised", s.surfaceRaised},
        {"%focus", QColor::fromRgb(tone::green)},
        {"%error", t.error},
        {"%ink", s.ink},
    };
    // Each pass replaces every occurrence of one name. The inserted rgba(...) text holds no
    // percent sign, so a later pass cannot alter a colour already filled in.
    for (const auto &[name, colour] : values)
        sheet.replace(QLatin1String(name), css(colour));
    return sheet;
}

void applyZarnTheme(QApplication &app, const ZarnTheme &theme)
{
    // The mark goes first because ZarnScheme::of depends on it: anything that looks up its scheme
    // during the steps below, such as ZarnStyle while painting, already sees the new brightness.
    app.setProperty(kThemeDarkProperty, theme.scheme.isDark);
    // The style is installed once and kept across theme switches, since it looks up its colours
    // each time it paints. QApplication takes ownership of the new object.
    if (!qobject_cast<ZarnStyle *>(QApplication::style()))
        QApplication::setStyle(new ZarnStyle);
    QApplication::setPalette(zarnPalette(theme));
    QApplication::setFont(zarnFont(14));
    // A font set for a class takes precedence over the general one above, so buttons keep their
    // heavier weight and spacing.
    QApplication::setFont(zarnButtonFont(), "QPushButton");
    // Tones first: a sheet set afterwards starts from the widget's palette.
    QString sheet;
    // One snapshot serves both passes. Widgets are found by their properties alone, so a widget
    // created later has to fetch the current theme itself, as setTone and useZarnSheet do.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget *w : widgets) {
        if (w->property(kToneProperty).isValid())
            paintTone(w, theme);
    }
    for (QWidget *w : widgets) {
        if (w->property(kSheetProperty).toBool()) {
            // The sheet is built at the first marked root and shared by the rest; an application
            // without such roots never pays for building it.
            if (sheet.isEmpty())
                sheet = zarnStyleSheet(theme);
            w->setStyleSheet(sheet);
        }
    }
}

// The property is stored before painting because paintTone reads the tone back from it. It also
// stays behind as the mark by which applyZarnTheme repaints the label on a later switch. The label
// must not be null.
void setTone(QWidget *label, const char *tone)
{
    label->setProperty(kToneProperty, QString::fromLatin1(tone));
    paintTone(label, zarnTheme(label));
}

// Marks the root so that applyZarnTheme renews its sheet. The null view asks for the application's
// theme, the same one a later switch hands out, rather than a scheme forced on the root or a
// parent.
void useZarnSheet(QWidget *root)
{
    root->setProperty(kSheetProperty, true);
    root->setStyleSheet(zarnStyleSheet(zarnTheme(nullptr)));
}

void setFieldError(QWidget *field, bool error)
{
    // A property that was never set reads as false, so clearing the error on an untouched field
    // ends here and spares the restyling.
    if (!field || field->property("error").toBool() == error)
        return;
    field->setProperty("error", error);
    // Qt does not re-evaluate property selectors such as [error="true"] when a dynamic property
    // changes. Taking the style off and putting it on again makes the sheet's rules match anew.
    field->style()->unpolish(field);
    field->style()->polish(field);
    field->update();
}

// Qt tries families in list order, so the generic sans-serif has to stay last. Callers put their
// own typeface in front.
QStringList zarnFallbackFamilies()
{
    return {
        QStringLiteral("Segoe UI"),           QStringLiteral("PingFang SC"),
        QStringLiteral("Hiragino Sans GB"),   QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Noto Sans SC"),       QStringLiteral("Noto Sans CJK"),
        QStringLiteral("Source Han Sans SC"), QStringLiteral("Microsoft YaHei"),
        QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Roboto"),
        QStringLiteral("sans-serif"),
    };
}

void setLogicalPixelSize(QFont &font, qreal pixels)
{
    // QFont takes whole pixels only; a point size keeps the fraction. Points become pixels through
    // the logical DPI, so convert with the same figure.
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen 96 DPI is assumed. At that figure 14 pixels become 14 * 72 / 96 = 10.5
    // points, and 9.5 pixels become 7.125.
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(pixels * 72.0 / dpi);
}

// The weight is on QFont's own scale, as in QFont::Normal or QFont::DemiBold; the cast does not
// check it.
QFont zarnFont(qreal pixels, int weight)
{
    QFont font;
    QStringList families{QStringLiteral("Manrope")};
    families += zarnFallbackFamilies();
    font.setFamilies(families);
    font.setWeight(static_cast<QFont::Weight>(weight));
    setLogicalPixelSize(font, pixels);
    return font;
}

// Takes no fallback families, unlike the text fonts: a text face has no matching glyphs for the
// icons.
QFont zarnIconFont(qreal pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("Material Icons")});
    setLogicalPixelSize(font, pixels);
    // Glyphs are icons, not text: no hinting, so they scale smoothly with the view.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont zarnButtonFont()
{
    QFont font = zarnFont(14, QFont::DemiBold);
    // Absolute spacing adds a fixed number of pixels between letters, whatever the font size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return font;
}

// QFont has no line height, so the factor travels beside it for whoever lays out the text: at size
// 30 a line is 30 * 1.08 = 32.4 pixels high.
TextStyle displayStyle(const QColor &color, qreal size)
{
    QFont font;
    QStringList families{QStringLiteral("Fraunces")};
    families += zarnFallbackFamilies();
    font.setFamilies(families);
    font.setWeight(QFont::Medium);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    setLogicalPixelSize(font, size);
    return TextStyle{.font = font, .color = color, .lineHeight = 1.08};
}

TextStyle zarnDisplay(const QWidget *view, qreal size, std::optional<QColor> color)
{
    // The view's scheme is looked up even when a colour is given, because value_or evaluates its
    // argument first.
    return displayStyle(color.value_or(ZarnScheme::of(view).displayInk), size);
}

// A missing or empty folder lists no files and gives 0. The result counts font files, not
// families, and leaves out any that Qt refuses.
int loadBundledFonts(const QString &folder)
{
    const QDir dir(folder);
    int added = 0;
    // Suffixes are compared here rather than given to entryList as name filters: those become
    // regular expressions, and that engine would then stay in memory for this one listing.
    const QStringList files = dir.entryList(QDir::Files);
    for (const QString &name : files) {
        // Takes the text after the last dot in lower case, so "Name.Bold.TTF" gives "ttf".
        const QString suffix = name.section(QLatin1Char('.'), -1).toLower();
        // The dot is required because section returns the whole name when there is none: a file
        // called just "ttf" would otherwise pass as a font.
        const bool font = name.contains(QLatin1Char('.')) &&
                          (suffix == QLatin1String("ttf") || suffix == QLatin1String("otf") ||
                           suffix == QLatin1String("woff") || suffix == QLatin1String("woff2"));
        // addApplicationFont returns -1 when it cannot load a file; the listing then simply moves
        // on to the next.
        if (font && QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0)
            ++added;
    }
    return added;
}

} // namespace zarn
