/*
 * Draws a button with the current choice and opens a menu of all choices under it. A click runs
 * openMenu, and a picked entry or a screen reader's press ends in choose, which closes the menu
 * and emits chosen. Choosing does not change m_current: the shown text stays until the owner calls
 * setCurrentIndex.
 */
#include "app/widgets/forms/drop_down.h"

#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/material_icons.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>

namespace zarn {

namespace {
constexpr int kHeight = 38;
constexpr int kArrow = 20;
} // namespace

DropDown::DropDown(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(zarnFont(13.5, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &DropDown::openMenu);
}

void DropDown::setChoices(const QStringList &choices)
{
    m_choices = choices;
    // The index is kept if it still fits, even when another text now stands there: with 4 current,
    // a list of three resets it to -1, while 1 stays 1.
    if (m_current >= m_choices.size())
        m_current = -1;
    updateGeometry();
    update();
}

void DropDown::setCurrentIndex(int index)
{
    // Anything out of range becomes -1, no choice, so the choices have to be set before the index.
    // No signal is emitted, so the owner can call this from its chosen handler.
    m_current = index >= 0 && index < m_choices.size() ? index : -1;
    setAccessibleDescription(currentText());
    updateGeometry();
    update();
}

QString DropDown::currentText() const
{
    return m_current >= 0 ? m_choices.at(m_current) : QString();
}

QSize DropDown::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString &choice : m_choices)
        widest = std::max(widest, metrics.horizontalAdvance(choice));
    // Measured by the widest choice, so the width does not jump with the selection: a widest text
    // of 120 gives 170, one of 60 gives 110 and is raised to 150.
    return {std::max(150, 14 + widest + 6 + kArrow + 10), kHeight};
}

QMenu *DropDown::buildMenu()
{
    auto *menu = new QMenu;
    useZarnSheet(menu);
    menu->setFont(zarnFont(14));
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    for (int i = 0; i < m_choices.size(); ++i) {
        QAction *action = menu->addAction(m_choices.at(i));
        action->setCheckable(true);
        action->setChecked(i == m_current);
        group->addAction(action);
        // The index is captured by value, and with this as context the connection ends if the
        // drop-down is destroyed.
        connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    return menu;
}

void DropDown::choose(int index)
{
    if (index < 0 || index >= m_choices.size())
        return;
    if (m_menu)
        m_menu->close();
    emit chosen(index);
}

void DropDown::openMenu()
{
    QMenu *menu = buildMenu();
    m_menu = menu;
    // The menu has no parent, so closing it is what frees it; m_menu then becomes null by itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMinimumWidth(width());
    if (m_current >= 0)
        menu->setActiveAction(menu->actions().at(m_current));
    // popup returns at once, so the pick arrives later through the action's triggered signal.
    menu->popup(mapToGlobal(QPoint(0, height() + 4)));
}

void DropDown::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DropDown::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DropDown::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(m_hovered || isDown() ? scheme.surfaceRaised.lighter(scheme.isDark ? 125 : 97) : scheme.surfaceRaised);
    p.setPen(QPen(showsKeyboardFocus(this) ? QColor::fromRgb(tone::green) : scheme.hairline, 1));
    p.drawRoundedRect(box, 12, 12);
    p.setFont(font());
    p.setPen(scheme.ink);
    const QRect text = rect().adjusted(14, 0, -(kArrow + 10), 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(currentText(), Qt::ElideRight, text.width()));
    p.setFont(zarnIconFont(kArrow));
    p.setPen(scheme.inkMuted);
    p.drawText(QRect(width() - kArrow - 10, 0, kArrow, height()), Qt::AlignCenter, icon::glyph(icon::expandMore));
}

} // namespace zarn
