#pragma once

#include "app/foundation/zarn_scheme.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;
class QWidget;

namespace zarn {

// The theme essentials of one brightness, plus the few derived colours the shared shapes need.
struct ZarnTheme {
    ZarnScheme scheme;
    QColor primary, onPrimary;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor pageBackground;
    QColor divider;
    QColor hintText;     // placeholder text of text fields
    QColor chipSelected; // tint of a selected chip
    QColor switchThumbOn, switchThumbOff;
    QColor switchTrackOn, switchTrackOff;
};

ZarnTheme buildDarkTheme();
ZarnTheme buildLightTheme();
// The theme whose scheme a view currently shows.
ZarnTheme zarnTheme(const QWidget *view);

QPalette zarnPalette(const ZarnTheme &theme);
// Shapes of the stock widgets. Variants are chosen with dynamic properties:
// QPushButton "variant" = "outlined" | "text" | "chip" (default: filled), QLineEdit "error" = true,
// QFrame "zarnRole" = "dialog" | "snackbar" | "sheet", QLabel "tone" (see setTone).
QString zarnStyleSheet(const ZarnTheme &theme);

// Palette, fonts and the application's style (Fusion with thin scroll bars and themed tooltips, so
// both platforms draw the same) for the whole application. Applying it again switches the theme:
// every widget gets a palette change and repaints, labels keep their tone and subtrees with the
// sheet get the new one.
void applyZarnTheme(QApplication &app, const ZarnTheme &theme);

// Gives a subtree the shapes of zarnStyleSheet, kept in step with the theme. Only views built from
// stock buttons, fields, dialogs or menus take it: a sheet puts every widget under it through the
// style-sheet machinery, which the painted views (the home screen, the shell) do without.
// (Per subtree root, not through a parent's palette: a sheet gives styled widgets a palette of
// their own, so a palette set on a parent would not reach them.)
void useZarnSheet(QWidget *root);

// Text of a label in a colour of the current scheme that follows a theme change:
// "muted" | "faint" | "error" | "display".
void setTone(QWidget *label, const char *tone);

// Marks a text field as failing validation (red border) and re-applies its style.
void setFieldError(QWidget *field, bool error);

// Typefaces. Every style carries the same fallback list so that Chinese text finds a CJK face.
QStringList zarnFallbackFamilies();
// Sizes are logical pixels and may be fractional (9.5, 10.5): converted once here.
void setLogicalPixelSize(QFont &font, qreal pixels);
QFont zarnFont(qreal pixels, int weight = QFont::Normal); // "Manrope"
QFont zarnIconFont(qreal pixels);                         // "Material Icons"
QFont zarnButtonFont();

struct TextStyle {
    QFont font;
    QColor color;
    qreal lineHeight = 1.0; // multiple of the font size
};

// "Fraunces" at weight 500, letter spacing -0.4, line height 1.08.
TextStyle displayStyle(const QColor &color, qreal size);
// displayStyle in the view's display ink unless a colour is given.
TextStyle zarnDisplay(const QWidget *view, qreal size, std::optional<QColor> color = std::nullopt);

// Registers the font files (ttf, otf, woff) of a folder, e.g. "fonts" beside the program, so that a
// bundled "Fraunces" or "Manrope" wins over the fallbacks. Returns how many were added.
int loadBundledFonts(const QString &folder);

} // namespace zarn
