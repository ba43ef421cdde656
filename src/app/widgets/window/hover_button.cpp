/*
 * Turns pointer hover and keyboard focus into the colours of a flat icon button and times the
 * button's own tooltip. Enter and leave events both go through setHovered(), which keeps the flag,
 * the tooltip timer and the repaint in step. The colours are worked out from the current state on
 * each paint and are not stored.
 */
#include "app/widgets/window/hover_button.h"

#include "app/foundation/zarn_scheme.h"
#include "app/widgets/keyboard_focus.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace zarn {

HoverButton::HoverButton(Icon icon, const QString &tooltip, bool danger, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon), m_tooltip(tooltip), m_danger(danger)
{
    // Tab reaches the button, but a click does not take the focus away from the page.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(tooltip);
    m_tooltipDelay.setSingleShot(true);
    m_tooltipDelay.setInterval(600);
    // The 600 ms count from entering the button, not from the last move inside it. The tooltip
    // hangs from the middle of the bottom edge, which is (23, 40) at 46 x 40.
    connect(&m_tooltipDelay, &QTimer::timeout, this, [this] {
        if (m_hovered && isVisible())
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), m_tooltip, this);
    });
}

void HoverButton::setIcon(Icon icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    update();
}

QColor HoverButton::backgroundColour() const
{
    if (!m_hovered && !showsKeyboardFocus(this))
        return Qt::transparent;
    if (m_danger) {
        QColor red = QColor::fromRgb(tone::red);
        red.setAlphaF(0.9f);
        return red;
    }
    // A faint wash of the ink: white on the dark theme, the dark ink on the light one.
    QColor wash = ZarnScheme::of(this).isDark ? QColor(Qt::white) : ZarnScheme::of(this).ink;
    // 0x14 is 20 of 255, about 8 % opacity.
    wash.setAlpha(0x14);
    return wash;
}

QColor HoverButton::iconColour() const
{
    // The condition has to match the one in backgroundColour(), so that the white icon and the red
    // background appear together.
    if (m_danger && (m_hovered || showsKeyboardFocus(this)))
        return Qt::white;
    return QColor::fromRgb(tone::grey);
}

void HoverButton::setHovered(bool hovered)
{
    // A repeated enter must not restart the tooltip delay.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (hovered) {
        m_tooltipDelay.start();
    } else {
        m_tooltipDelay.stop();
        QToolTip::hideText();
    }
    update();
}

void HoverButton::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void HoverButton::mousePressEvent(QMouseEvent *event)
{
    // A press ends the tooltip for this stay: m_hovered remains true, so the timer starts again
    // only after the pointer has left and come back.
    m_tooltipDelay.stop();
    QToolTip::hideText();
    QAbstractButton::mousePressEvent(event);
}

bool HoverButton::event(QEvent *event)
{
    // Our own delay decides when the tooltip shows.
    if (event->type() == QEvent::ToolTip)
        return true;
    // Both colours depend on the focus, so a focus change needs a repaint even when the pointer is
    // elsewhere.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update();
    return QAbstractButton::event(event);
}

void HoverButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColour());
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(iconColour(), 1.2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A 16 px icon box in the middle; strokes on half pixels so they stay crisp at 100 %.
    const QPointF c = QRectF(rect()).center();
    const qreal s = 10; // the drawn part of the 16 px box
    // At 46 x 40 the centre is (23, 20) and the box spans 18 to 28 across and 15 to 25 down.
    const QRectF box(c.x() - s / 2, c.y() - s / 2, s, s);
    switch (m_icon) {
    case Icon::minimise:
        p.drawLine(QPointF(box.left(), c.y() + 0.5), QPointF(box.right(), c.y() + 0.5));
        break;
    case Icon::maximise:
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case Icon::restore: {
        // With the box above, the front square runs from (18.5, 17.5) to (25.5, 24.5). Nothing is
        // filled, so the path behind it traces only the edges that stick out at the top and right.
        const QRectF front = box.adjusted(0.5, 2.5, -2.5, -0.5);
        p.drawRect(front);
        QPainterPath back;
        back.moveTo(front.left() + 2, front.top());
        back.lineTo(front.left() + 2, box.top() + 0.5);
        back.lineTo(box.right() - 0.5, box.top() + 0.5);
        back.lineTo(box.right() - 0.5, front.bottom() - 2);
        back.lineTo(front.right(), front.bottom() - 2);
        p.drawPath(back);
        break;
    }
    case Icon::close:
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
        break;
    }
}

} // namespace zarn
