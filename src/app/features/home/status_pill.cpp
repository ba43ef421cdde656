/*
 * Paints a rounded pill holding a dot and a line of text, all tinted from one colour. setStatus
 * records the text and the target colour, and the animation moves m_shown towards that target;
 * painting uses m_shown, while colour() already reports the target. The fixed size policy makes
 * the width follow sizeHint, and so the text.
 */
#include "app/features/home/status_pill.h"

#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/connect_ring.h"
#include "app/widgets/visuals/soft_paint.h"

#include <QAccessible>
#include <QPainter>

namespace zarn {

namespace {

constexpr int kDot = 7;
constexpr int kPadX = 12;
constexpr int kGap = 8;
constexpr int kPillHeight = 28;

QFont pillFont()
{
    QFont font = zarnFont(12.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    return font;
}

QColor alpha(QColor c, qreal a)
{
    c.setAlphaF(static_cast<float>(a));
    return c;
}

} // namespace

StatusPill::StatusPill(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_blend.setParent(this);
    m_blend.setDuration(240);
    m_blend.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_blend, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.value<QColor>();
        update();
    });
}

void StatusPill::setStatus(const QString &text, const QColor &colour, bool glowing)
{
    const bool textChanged = text != m_text;
    m_text = text;
    m_glowing = glowing;
    if (textChanged) {
        setAccessibleName(text);
        // The width depends on the text, so the layout has to ask for the size hint again.
        updateGeometry();
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Compared with the target, not the colour on show, so repeating the same status during a
    // blend does not restart it.
    if (colour != m_target) {
        m_target = colour;
        m_blend.stop();
        // The first colour has nothing to blend from, so it is taken at once, as it is when the
        // pill is hidden or motion is reduced.
        if (!m_shown.isValid() || !isVisible() || Motion::reduced()) {
            m_shown = colour;
        } else {
            m_blend.setStartValue(m_shown);
            m_blend.setEndValue(colour);
            m_blend.start();
        }
    }
    update();
}

QSize StatusPill::sizeHint() const
{
    const QFontMetrics m(pillFont());
    // The fixed parts are 12 + 7 + 8 + 12 + 2 = 41 pixels, so a text 60 pixels wide gives a pill
    // of 101.
    return {kPadX + kDot + kGap + m.horizontalAdvance(m_text) + kPadX + 2, kPillHeight};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    const QColor c = m_shown.isValid() ? m_shown : m_target;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal r = pill.height() / 2;
    const bool dark = ZarnScheme::of(this).isDark;
    p.setPen(QPen(alpha(c, dark ? 0.28 : 0.40), 1));
    p.setBrush(alpha(c, dark ? 0.10 : 0.12));
    p.drawRoundedRect(pill, r, r);

    const QPointF dot(kPadX + kDot / 2.0, pill.center().y());
    // The glow is painted before the dot so that the dot lies on top of it.
    if (m_glowing)
        paintSoftDisc(p, dot, kDot / 2.0 + 2, 3, alpha(c, 0.55));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(dot, kDot / 2.0, kDot / 2.0);

    // Light pages need a deeper ink than the pill's tint to stay readable.
    p.setPen(dark ? c : mixColours(c, ZarnScheme::of(this).ink, 0.35));
    p.setFont(pillFont());
    p.drawText(QRectF(kPadX + kDot + kGap, 0, width() - kPadX - kDot - kGap, height()),
               Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

} // namespace zarn
