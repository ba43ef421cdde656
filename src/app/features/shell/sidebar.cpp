/*
 * Draws the column of navigation tiles and turns a click on one into the navigate signal. Tiles
 * are created in the order of shellNavItems, and retranslate and setSection rely on that to pair
 * tile i with item i. A click does not select a tile by itself; selection arrives through
 * setSection. Within a tile, changes of selection, hover and focus go through animateBackground,
 * which fades m_background towards targetBackground, while paintEvent draws whatever colour the
 * fade has reached.
 */
#include "app/features/shell/sidebar.h"

#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/motion.h"

#include "zarn_version.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zarn {

NavTile::NavTile(char16_t icon, QWidget *parent) : QAbstractButton(parent), m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(36); // 34 and 1 above and below
    // The fade is a member and is destroyed before the QObject base deletes its children, so
    // having this parent does not delete it twice.
    m_fade.setParent(this);
    m_fade.setDuration(140);
    m_fade.setEasingCurve(QEasingCurve::OutQuint);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_background = v.value<QColor>();
        update();
    });
}

void NavTile::setLabel(const QString &label)
{
    setText(label);
    setAccessibleName(label);
    update();
}

void NavTile::setSelected(bool selected)
{
    // Sidebar::setSection calls this on each tile, and the early return spares unchanged tiles a
    // restarted fade.
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleSelected(this, selected);
    animateBackground();
}

QColor NavTile::targetBackground() const
{
    const bool dark = ZarnScheme::of(this).isDark;
    const QColor base = dark ? QColor(Qt::white) : QColor(Qt::black);
    QColor c = base;
    // Selection outranks hover and keyboard focus. Alpha runs to 255, so 0x1F on dark is 31 / 255,
    // about 12 %, and 0x14 on light about 8 %.
    if (m_selected)
        c.setAlpha(dark ? 0x1F : 0x14);
    else if (m_hovered || showsKeyboardFocus(this))
        c.setAlpha(dark ? 0x12 : 0x0A);
    else
        c.setAlpha(0);
    return c;
}

void NavTile::animateBackground()
{
    const QColor target = targetBackground();
    m_fade.stop();
    // A fade on a hidden tile would go unseen, so the colour jumps to its target, as it does under
    // reduced motion.
    if (Motion::reduced() || !isVisible()) {
        m_background = target;
        update();
        return;
    }
    // Qt::transparent is black with alpha 0, and fading from it to translucent white would pass
    // through grey. Starting from the target's own colour at alpha 0 leaves just the alpha to
    // change.
    m_fade.setStartValue(m_background.alpha() == 0 ? QColor(target.red(), target.green(), target.blue(), 0)
                                                   : m_background);
    m_fade.setEndValue(target);
    m_fade.start();
}

void NavTile::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    animateBackground();
    QAbstractButton::enterEvent(event);
}

void NavTile::leaveEvent(QEvent *event)
{
    m_hovered = false;
    animateBackground();
    QAbstractButton::leaveEvent(event);
}

void NavTile::focusInEvent(QFocusEvent *event)
{
    // No focus flag is kept: targetBackground asks showsKeyboardFocus afresh.
    animateBackground();
    QAbstractButton::focusInEvent(event);
}

void NavTile::focusOutEvent(QFocusEvent *event)
{
    animateBackground();
    QAbstractButton::focusOutEvent(event);
}

void NavTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The end points of a running fade belong to the old scheme, so it is dropped and the new
        // colour set at once.
        m_fade.stop();
        m_background = targetBackground();
    }
    QAbstractButton::changeEvent(event);
}

void NavTile::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile = QRectF(rect()).adjusted(8, 1, -8, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(tile, 10, 10);
    if (showsKeyboardFocus(this) && !m_selected) {
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.55f);
        p.setPen(QPen(ring, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(tile.adjusted(0.6, 0.6, -0.6, -0.6), 10, 10);
    }

    const QColor ink = m_selected ? scheme.ink : scheme.inkMuted;
    const QRectF content = tile.adjusted(10, 0, -10, 0);
    p.setPen(ink);
    p.setFont(zarnIconFont(18));
    const QRectF iconBox(content.left(), content.center().y() - 9, 18, 18);
    p.drawText(iconBox, Qt::AlignCenter, QString(QChar(m_icon)));
    QFont label = zarnFont(13, m_selected ? QFont::DemiBold : QFont::Medium);
    p.setFont(label);
    // At the sidebar's width of 216 the tile spans x 8 to 208, its content 18 to 198 and the icon
    // 18 to 36. The text then starts at 44 and has 154 px before it is elided.
    const QRectF textBox(iconBox.right() + 8, content.top(), content.right() - iconBox.right() - 8,
                         content.height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(label).elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width())));
}

Sidebar::Sidebar(LanguageCell &language, QWidget *parent) : QWidget(parent), m_language(language)
{
    setObjectName(QStringLiteral("Sidebar"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(0);
    for (const NavItem &item : shellNavItems()) {
        auto *tile = new NavTile(item.icon, this);
        connect(tile, &QAbstractButton::clicked, this, [this, route = item.route] { emit navigate(route); });
        column->addWidget(tile);
        m_tiles.push_back(tile);
    }
    column->addStretch(1);
    // The running program knows its own version.
    m_version = QStringLiteral(ZARN_VERSION);
    m_versionLabel = new QLabel(QStringLiteral("v") + m_version, this);
    m_versionLabel->setObjectName(QStringLiteral("SidebarVersion"));
    m_versionLabel->setFont(zarnFont(11));
    setTone(m_versionLabel, "faint");
    m_versionLabel->setContentsMargins(18, 4, 12, 14);
    m_versionLabel->setVisible(!m_version.isEmpty());
    column->addWidget(m_versionLabel);
    // A hidden label takes no room in the layout, margins included, so this spacing keeps a gap at
    // the foot.
    if (m_version.isEmpty())
        column->addSpacing(12);
    connect(&language, &CellBase::changed, this, &Sidebar::retranslate);
    retranslate();
}

void Sidebar::retranslate()
{
    const L &l = m_language.catalogue();
    const auto &items = shellNavItems();
    // Each item's label is a pointer to a catalogue method, so the text is fetched anew from the
    // current language.
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setLabel((l.*items[static_cast<std::size_t>(i)].label)());
}

void Sidebar::setSection(const QString &section)
{
    const auto &items = shellNavItems();
    // A section that matches no tile clears the whole selection, whereas shellNavIndex would fall
    // back to the first item.
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setSelected(routePath(items[static_cast<std::size_t>(i)].route) == section);
}

void Sidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ZarnScheme::of(this).isDark ? QColor(0x08, 0x14, 0x1C) : QColor(0xE7, 0xE0, 0xD4));
}

} // namespace zarn
