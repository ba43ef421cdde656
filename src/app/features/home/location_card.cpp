/*
 * Paints a clickable card with a country mark, a label over a name, a latency chip and a chevron.
 * There are no child widgets: setContent stores the content and asks for a repaint, and paintEvent
 * lays it all out again from the current size. The mark is placed from the left edge and the
 * chevron and chip from the right, so the text gets the room between them and is cut with an
 * ellipsis when it doesn't fit.
 */
#include "app/features/home/location_card.h"

#include "app/foundation/theme.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/marks/country_mark.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace zarn {

namespace {

constexpr int kHeight = 84;
constexpr int kPad = 18;
constexpr int kMark = 40;
constexpr char16_t kChevron = 0xE5CC; // "chevron_right"

QFont labelFont()
{
    QFont font = zarnFont(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return font;
}

QFont nameFont()
{
    return zarnFont(17, QFont::DemiBold);
}

QFont chipFont()
{
    return zarnFont(12.5, QFont::DemiBold);
}

} // namespace

LocationCard::LocationCard(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("LocationCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// Equal content returns early, so a caller may pass it on every change without causing a repaint.
// The button's own text isn't what gets painted, as paintEvent reads m_content; it has to be kept
// in step here, along with the accessible name.
void LocationCard::setContent(const Content &content)
{
    if (content == m_content)
        return;
    m_content = content;
    setText(content.name);
    setAccessibleName(content.label + QStringLiteral(": ") + content.name + QStringLiteral(", ") + content.latency);
    update();
}

QSize LocationCard::sizeHint() const
{
    return {320, kHeight};
}

QSize LocationCard::minimumSizeHint() const
{
    return {220, kHeight};
}

void LocationCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LocationCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LocationCard::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The surface goes first, since each later step paints over it.
    m_surface.paint(p, QRectF(rect()), 20, scheme);
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A press from the keyboard tints the card without any hover, and the stronger press tint wins
    // when both hold.
    if (m_hovered || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(scheme.ink, isDown() ? 0.07 : 0.04));
        p.drawRoundedRect(card, 19, 19);
    }
    if (showsKeyboardFocus(this)) {
        p.setPen(QPen(withOpacity(QColor::fromRgb(tone::green), 0.7), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset of 1.5 keeps the whole stroke inside the widget, where it would otherwise be
        // clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 19, 19);
    }

    // The mark in its gold ring.
    const qreal cy = height() / 2.0;
    const QRectF markBox(kPad, cy - kMark / 2.0, kMark, kMark);
    paintCountryMark(p, markBox, m_content.code);
    p.setPen(QPen(withOpacity(QColor::fromRgb(tone::gold), 0.7), 1.2));
    p.setBrush(Qt::NoBrush);
    // The radius is 24, which leaves 4 pixels around the mark: the mark spans 18 to 58 across, the
    // ring 14 to 62.
    p.drawEllipse(markBox.center(), kMark / 2.0 + 4, kMark / 2.0 + 4);

    // Chevron, then the latency chip to its left.
    const qreal right = width() - kPad;
    p.setPen(scheme.inkMuted);
    p.setFont(zarnIconFont(22));
    const QRectF chevron(right - 22, cy - 11, 22, 22);
    p.drawText(chevron, Qt::AlignCenter, QString(QChar(kChevron)));

    const QFont chip = chipFont();
    const QFontMetricsF cm(chip);
    // The chip grows with its text but not below 48: text 20 wide still gets 48, text 40 wide gets
    // 60.
    const qreal chipW = std::max<qreal>(48, cm.horizontalAdvance(m_content.latency) + 20);
    const QRectF chipBox(chevron.left() - 8 - chipW, cy - 13, chipW, 26);
    p.setPen(QPen(withOpacity(m_content.latencyColour, 0.35), 1));
    p.setBrush(withOpacity(m_content.latencyColour, scheme.isDark ? 0.12 : 0.14));
    p.drawRoundedRect(chipBox, 13, 13);
    p.setFont(chip);
    p.setPen(m_content.latencyColour);
    p.drawText(chipBox, Qt::AlignCenter, m_content.latency);

    // Label over the name, between the mark and the chip.
    const qreal textLeft = markBox.right() + 18;
    // At a width of 320 with the smallest chip, the chip starts at 224 and the text at 76, leaving
    // 136 for the text. A wider chip takes its extra room from here.
    const qreal textWidth = chipBox.left() - 12 - textLeft;
    const QFont lf = labelFont();
    const QFont nf = nameFont();
    const QFontMetricsF lm(lf);
    const QFontMetricsF nm(nf);
    const qreal block = lm.height() + 3 + nm.height();
    const qreal top = cy - block / 2;
    p.setFont(lf);
    p.setPen(m_content.labelAccent ? QColor::fromRgb(tone::gold) : scheme.inkMuted);
    // The point given is the baseline, so the ascent is added to the top of the line. Capitals are
    // made before the cut because they are wider, and the width must be measured on what is drawn.
    p.drawText(QPointF(textLeft, top + lm.ascent()),
               lm.elidedText(m_content.label.toUpper(), Qt::ElideRight, textWidth));
    p.setFont(nf);
    p.setPen(scheme.ink);
    p.drawText(QPointF(textLeft, top + lm.height() + 3 + nm.ascent()),
               nm.elidedText(m_content.name, Qt::ElideRight, textWidth));
}

} // namespace zarn
