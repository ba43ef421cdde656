/*
 * Draws a three-quarter arc over a faint full ring and turns it with a looping animation. Each
 * animation step stores the angle and asks for a repaint, and paintEvent hands that angle to
 * paintSpinnerArc, which keeps no state and so serves other painters too. Showing starts the loop
 * and hiding stops it.
 */
#include "app/widgets/forms/progress_spinner.h"

#include "app/foundation/theme.h"
#include "app/widgets/motion.h"

#include <QPainter>

namespace zarn {

void paintSpinnerArc(QPainter &p, const QRectF &square, qreal angle, const QColor &colour)
{
    const qreal stroke = std::max<qreal>(2.0, square.width() / 9.0);
    // The pen is centred on the ring, so half its width is taken off each side: at 18 px the
    // stroke is 2 and the ring 16 wide.
    const QRectF ring = square.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = colour;
    track.setAlphaF(colour.alphaF() * 0.2f);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(ring);
    p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise in 1/16 degree; the arc turns clockwise.
    p.drawArc(ring, static_cast<int>((90 - angle) * 16), -270 * 16);
    p.restore();
}

ProgressSpinner::ProgressSpinner(int side, QWidget *parent) : QWidget(parent), m_side(side)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(side, side);
    m_turn.setParent(this);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    m_turn.setDuration(900);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toReal();
        update();
    });
}

void ProgressSpinner::setColour(std::optional<QColor> colour)
{
    m_colour = colour;
    update();
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    // Without a start m_angle keeps its last value, 0 at first, so the arc stands still.
    if (!Motion::reduced())
        m_turn.start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintSpinnerArc(p, QRectF(rect()), m_angle, m_colour.value_or(zarnTheme(this).primary));
}

} // namespace zarn
