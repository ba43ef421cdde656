/*
 * Lays out a row from a title, a subtitle and an optional control at the end, and paints the icon
 * and the end mark itself. The layout holds an empty widget where the mark goes, and paintEvent
 * draws into that widget's place. Hover, press, enabled and informational state decide the
 * background. Whether the row or its control takes the keyboard is decided again whenever the
 * control or the informational flag is set.
 */
#include "app/widgets/forms/list_row.h"

#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/material_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zarn {

namespace {
constexpr int kIconColumn = 40;
constexpr int kMarkWidth = 22;
constexpr int kPadH = 16;
constexpr int kPadV = 13;
} // namespace

ListRow::ListRow(char16_t icon, QWidget *parent) : QAbstractButton(parent), m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_row = new QHBoxLayout(this);
    // The icon is not in the layout but painted in this margin, which is 16 + 40 = 56 with an icon
    // and 16 without.
    m_row->setContentsMargins(kPadH + (icon ? kIconColumn : 0), kPadV, kPadH, kPadV);
    m_row->setSpacing(12);

    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setFont(zarnFont(14.5, QFont::DemiBold));
    m_title->setWordWrap(true);
    // Lets the mouse through to the row, which is the button.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_subtitle = new QLabel(this);
    m_subtitle->setFont(zarnFont(12.5));
    setTone(m_subtitle, "muted");
    m_subtitle->setWordWrap(true);
    m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_subtitle->hide();
    text->addWidget(m_title);
    text->addWidget(m_subtitle);
    m_row->addLayout(text, 1);

    // An empty place for the mark. It has to stay the last item of the layout, because setTrailing
    // inserts in front of it.
    m_markSpace = new QWidget(this);
    m_markSpace->setFixedWidth(kMarkWidth);
    m_markSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_markSpace->hide();
    m_row->addWidget(m_markSpace);
    updateFocusPolicy();
}

void ListRow::setTitle(const QString &title)
{
    m_title->setText(title);
    // paintEvent does not draw this text, the label does; it is set so that the button's own text
    // matches the title.
    setText(title);
    setAccessibleName(title);
}

QString ListRow::title() const
{
    return m_title->text();
}

void ListRow::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    setAccessibleDescription(subtitle);
}

QString ListRow::subtitle() const
{
    return m_subtitle->text();
}

void ListRow::setMark(Mark mark)
{
    m_mark = mark;
    // A hidden widget takes no room in the layout, so without a mark the title gets the space.
    m_markSpace->setVisible(mark != Mark::none);
    update();
}

void ListRow::setTrailing(QWidget *trailing)
{
    // Deleted later and not at once, so that a control whose own signal led here can finish its
    // work.
    if (m_trailing)
        m_trailing->deleteLater();
    m_trailing = trailing;
    if (trailing) {
        trailing->setParent(this);
        // Counting back from the end puts the control before the mark: with the text and the mark
        // place as the two items, it goes in at 1.
        m_row->insertWidget(m_row->count() - 1, trailing, 0, Qt::AlignVCenter);
        // Changing a widget's parent hides it, so it has to be shown again.
        trailing->show();
        // The button is the context of the connection, so the link ends when that control is
        // deleted.
        if (auto *button = qobject_cast<QAbstractButton *>(trailing))
            connect(this, &QAbstractButton::clicked, button, [button] {
                if (button->isEnabled())
                    button->click(); // a switch flips, a drop-down opens
            });
    }
    updateFocusPolicy();
}

void ListRow::setInformational(bool informational)
{
    m_informational = informational;
    setCursor(informational ? Qt::ArrowCursor : Qt::PointingHandCursor);
    updateFocusPolicy();
    update();
}

void ListRow::updateFocusPolicy()
{
    // The row gives up the keyboard only to a control that Tab can reach: a DropDown takes it, a
    // plain label leaves it with the row. The control's policy is read here and not watched, so it
    // has to be set before setTrailing.
    const bool ownKeys = !m_informational && !(m_trailing && (m_trailing->focusPolicy() & Qt::TabFocus));
    setFocusPolicy(ownKeys ? Qt::StrongFocus : Qt::NoFocus);
}

bool ListRow::hasHeightForWidth() const
{
    return true;
}

int ListRow::heightForWidth(int width) const
{
    // The labels wrap, so the height depends on the width. The floor of 56 applies to short rows:
    // a line of 18 with 13 above and below makes 44 and is raised to 56.
    return std::max(56, m_row->heightForWidth(width));
}

QSize ListRow::sizeHint() const
{
    const QSize hint = m_row->sizeHint();
    return {hint.width(), std::max(56, hint.height())};
}

QSize ListRow::minimumSizeHint() const
{
    return {m_row->minimumSize().width(), 56};
}

void ListRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ListRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ListRow::changeEvent(QEvent *event)
{
    // paintEvent fades a disabled row and leaves out its wash, so the change needs a repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void ListRow::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool live = !m_informational && isEnabled();
    if (live && (m_hovered || isDown())) {
        QColor wash = scheme.ink;
        wash.setAlphaF(isDown() ? 0.07f : 0.04f);
        p.fillRect(rect(), wash);
    }
    if (showsKeyboardFocus(this)) {
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.55f);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 12, 12);
    }
    // Set after the wash and the ring, so it fades only the icon and the mark; the labels paint
    // themselves.
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    if (m_icon) {
        const QRectF box(kPadH, (height() - 24) / 2.0, 24, 24);
        p.setFont(zarnIconFont(22));
        p.setPen(scheme.inkMuted);
        p.drawText(box, Qt::AlignCenter, icon::glyph(m_icon));
    }
    if (m_mark != Mark::none) {
        // The layout keeps this place up to date, so the mark stays at the end beside any control.
        const QRect mark = m_markSpace->geometry();
        const bool external = m_mark == Mark::external;
        p.setFont(zarnIconFont(external ? 18 : 22));
        p.setPen(external ? scheme.inkMuted : scheme.inkFaint);
        p.drawText(mark, Qt::AlignCenter, icon::glyph(external ? icon::openInNew : icon::chevronRight));
    }
}

RowDivider::RowDivider(int indent, QWidget *parent) : QWidget(parent), m_indent(indent)
{
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RowDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Leaves the indent free on the left and 16 on the right: a width of 400 with an indent of 52
    // gives a line of 332.
    p.fillRect(QRect(m_indent, 0, width() - m_indent - 16, 1), ZarnScheme::of(this).hairline);
}

} // namespace zarn
