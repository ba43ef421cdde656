#pragma once

#include <QColor>

class QWidget;

namespace zarn {

// Colours that mean the same thing on every screen and in both themes.
namespace tone {
inline constexpr QRgb green = 0xFF3DDBA6; // connected, good latency
inline constexpr QRgb amber = 0xFFF0B45B; // in progress, medium latency
inline constexpr QRgb red = 0xFFFF7A7F;   // error, poor latency
inline constexpr QRgb gold = 0xFFE2BE7E;  // brand accent: smart routing, favourites, premium
inline constexpr QRgb blue = 0xFF5AB4FF;  // second accent
inline constexpr QRgb greyDim = 0xFF5E6672;
inline constexpr QRgb grey = 0xFF959DAA;
} // namespace tone

// The colour with its own alpha scaled by `opacity` (0 to 1).
inline QColor withOpacity(QColor c, qreal opacity)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

// Dynamic property (bool): set by applyZarnTheme on the application, or on a widget to force a scheme.
inline constexpr char kThemeDarkProperty[] = "zarnThemeDark";

// The palette record every screen reads for the current brightness.
struct ZarnScheme {
    QColor background;    // window and page
    QColor surface;       // cards, bars
    QColor surfaceRaised; // chips, raised surfaces
    QColor ink;           // primary text and icons
    QColor inkMuted;      // secondary text
    QColor inkFaint;      // tertiary text
    QColor hairline;      // borders and dividers
    QColor displayInk;    // large display text
    bool isDark = true;

    static ZarnScheme dark();
    static ZarnScheme light();

    // The record for a view: the theme applied to the application (applyZarnTheme marks it with
    // kThemeDarkProperty), unless the view or one of its parents carries that property itself, as
    // a page that is always dark may. Palettes cannot tell: style sheets replace them.
    static ZarnScheme of(const QWidget *view);
};

} // namespace zarn
