/*
 * Shows an error text on a card that opens and closes by its height. setOpen moves one reveal
 * value between 0 and 1, by animation or at once, and applyReveal turns it into a fixed height and
 * hides the widget when that is 0. The card is painted at its full height whatever the reveal, so
 * a half-open banner shows the upper part of it. A new text or width recomputes the height at the
 * current reveal.
 */
#include "app/features/home/error_banner.h"

#include "app/foundation/theme.h"
#include "app/widgets/motion.h"

#include <QAccessible>
#include <QPainter>

#include <cmath>

namespace zarn {

namespace {

constexpr int kPadX = 14;
constexpr int kPadY = 10;
constexpr int kIcon = 18;
constexpr int kGap = 10;
constexpr char16_t kErrorGlyph = 0xE001; // "error_outline"

QFont bannerFont()
{
    return zarnFont(13, QFont::Medium);
}

} // namespace

ErrorBanner::ErrorBanner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ErrorBanner"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMaximumWidth(kMaxWidth);
    // The member is destroyed before the QWidget base deletes its children and leaves the child
    // list then, so it is not deleted twice.
    m_size.setParent(this);
    m_size.setDuration(200);
    m_size.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_size, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { applyReveal(v.toReal()); });
    applyReveal(0);
}

void ErrorBanner::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // Fits the height to the new text at the present reveal; a closed banner stays at 0.
    applyReveal(m_reveal);
    update();
    // A closed banner changes silently. Opening it raises the alert, so the text should be set
    // before setOpen(true).
    if (m_open) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void ErrorBanner::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    m_size.stop();
    const qreal target = open ? 1.0 : 0.0;
    // The parent is asked because a closed banner is itself hidden.
    const bool animate = parentWidget() && parentWidget()->isVisible() && !Motion::reduced();
    if (!animate) {
        applyReveal(target);
    } else {
        // Starts from where the last run stopped: a banner closed at 0.4 shrinks from 0.4 without
        // a jump.
        m_size.setStartValue(m_reveal);
        m_size.setEndValue(target);
        m_size.start();
    }
    if (open) {
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

int ErrorBanner::naturalHeight(int width) const
{
    // At the full 420 px this is 420 - 28 - 18 - 10 = 364; the floor of 40 keeps a very narrow
    // banner measurable.
    const int textWidth = std::max(40, width - 2 * kPadX - kIcon - kGap);
    const QRect box = QFontMetrics(bannerFont()).boundingRect(QRect(0, 0, textWidth, 10000),
                                                              Qt::TextWordWrap, m_text);
    return std::max(kIcon, box.height()) + 2 * kPadY;
}

void ErrorBanner::applyReveal(qreal value)
{
    m_reveal = value;
    // A hidden banner may not have its laid-out width yet, so it is measured at the maximum;
    // resizeEvent corrects the height later.
    const int w = width() > 0 && isVisible() ? width() : kMaxWidth;
    const int h = static_cast<int>(std::round(naturalHeight(w) * value));
    setFixedHeight(h);
    setVisible(h > 0);
    update();
}

QSize ErrorBanner::sizeHint() const
{
    return {kMaxWidth, height()};
}

QSize ErrorBanner::minimumSizeHint() const
{
    return {120, height()};
}

void ErrorBanner::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the text differently.
    const int h = static_cast<int>(std::round(naturalHeight(width()) * m_reveal));
    // Setting the height causes another resize, which ends here once the height matches. Height 0
    // is left to applyReveal, which also hides the widget.
    if (h != height() && h > 0)
        setFixedHeight(h);
}

void ErrorBanner::paintEvent(QPaintEvent *)
{
    const QColor red = QColor::fromRgb(tone::red);
    const bool dark = ZarnScheme::of(this).isDark;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    QColor fill = red;
    fill.setAlphaF(dark ? 0.10f : 0.09f);
    QColor rim = red;
    rim.setAlphaF(0.30f);
    const int full = naturalHeight(width());
    const QRectF card(0.5, 0.5, width() - 1, full - 1);
    p.setPen(QPen(rim, 1));
    p.setBrush(fill);
    p.drawRoundedRect(card, 14, 14);

    // Darker ink on light pages, where the tone alone is too pale to read.
    const QColor ink = dark ? red : QColor::fromRgb(0xFFD2454B);
    p.setPen(ink);
    p.setFont(zarnIconFont(kIcon));
    p.drawText(QRectF(kPadX, kPadY, kIcon, kIcon), Qt::AlignCenter, QString(QChar(kErrorGlyph)));
    p.setFont(bannerFont());
    const int textLeft = kPadX + kIcon + kGap;
    // The box is as wide as the one naturalHeight measured (420 - 42 - 14 = 364), so the text
    // wraps into the lines the height was made for.
    p.drawText(QRectF(textLeft, kPadY, width() - textLeft - kPadX, full - 2 * kPadY),
               Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

} // namespace zarn
