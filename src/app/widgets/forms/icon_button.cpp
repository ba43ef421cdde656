/*
 * Paints a round icon button from its state: a wash while hovered or pressed, a ring for keyboard
 * focus and the glyph on top. The event handlers and setters only store a value and ask for a
 * repaint; paintEvent works out the whole look.
 */
#include "app/widgets/forms/icon_button.h"

#include "app/foundation/theme.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/material_icons.h"

#include <QPainter>

namespace zarn {

IconButton::IconButton(char16_t glyph, int side, QWidget *parent) : QAbstractButton(parent), m_glyph(glyph), m_side(side)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(side, side);
}

void IconButton::setGlyph(char16_t glyph)
{
    if (glyph == m_glyph)
        return;
    m_glyph = glyph;
    update();
}

void IconButton::setColour(std::optional<QColor> colour)
{
    m_colour = colour;
    update();
}

void IconButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to all that is drawn below, so a disabled button fades as a whole.
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    // The inset of 2 keeps the 1.5 wide ring inside the widget: a side of 36 gives a disc of 32.
    const QRectF disc = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (m_hovered || isDown()) {
        QColor wash = scheme.ink;
        wash.setAlphaF(isDown() ? 0.14f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(disc);
    }
    if (showsKeyboardFocus(this)) {
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.6f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 1.5));
        p.drawEllipse(disc);
    }
    p.setFont(zarnIconFont(m_side * 0.5));
    // Without a colour of its own the glyph takes the scheme's at each paint, so it follows a
    // change of scheme.
    p.setPen(m_colour.value_or(scheme.inkMuted));
    p.drawText(rect(), Qt::AlignCenter, icon::glyph(m_glyph));
}

} // namespace zarn
