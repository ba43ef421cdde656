/*
 * Paints the narrow layout's navigation panel, its items and the shadow beneath it. BottomNav
 * makes one item for each entry of shellNavItems and keeps them in that order, so labels and
 * selection go by position. A click only emits navigate; the highlight moves when the owner calls
 * setSelectedIndex. PanelShadow is a separate widget that is told the panel's place through follow
 * and keeps its blurred picture between paints.
 */
#include "app/features/shell/bottom_nav.h"

#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/soft_paint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace zarn {

PanelShadow::PanelShadow(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void PanelShadow::follow(const QRect &panel)
{
    // Grows the panel by kRoom on each side: a panel of 300 by 68 gives a shadow widget of 380 by
    // 148. Moving without a change of size keeps the cached picture.
    const QRect area = panel.adjusted(-kRoom, -kRoom, kRoom, kRoom);
    if (area.size() != size())
        m_cache = QPixmap();
    setGeometry(area);
}

void PanelShadow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

void PanelShadow::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    // The cache is measured in device pixels, so moving to a screen with another scale factor also
    // makes a new picture, although the logical size is the same.
    if (m_cache.isNull() || m_cache.size() != size() * dpr) {
        QImage shadow(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(dpr);
        shadow.fill(Qt::transparent);
        {
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing);
            sp.setPen(Qt::NoPen);
            sp.setBrush(QColor(0, 0, 0, 64));
            // Undoes the growth made in follow to find the panel again, then moves it down by 10.
            // That leaves 30 pixels below it for the blur to fade out.
            const QRectF panel = QRectF(rect()).adjusted(kRoom, kRoom, -kRoom, -kRoom).translated(0, 10);
            sp.drawRoundedRect(panel, m_radius, m_radius);
        }
        // The painter above is closed by its own scope before the image's pixels are changed. The
        // sigma is scaled by dpr because the image is in device pixels; otherwise the blur would
        // look narrower on a dense screen.
        blurImage(shadow, blurRadiusToSigma(24) * dpr);
        m_cache = QPixmap::fromImage(shadow);
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
}

BottomNavItem::BottomNavItem(char16_t icon, QWidget *parent) : QAbstractButton(parent), m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BottomNavItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleSelected(this, selected);
    update();
}

void BottomNavItem::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    const QColor gold = QColor::fromRgb(tone::gold);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont label = zarnFont(11.5, m_selected ? QFont::DemiBold : QFont::Medium);
    const qreal labelHeight = QFontMetricsF(label).height();
    const qreal block = 30 + 4 + labelHeight;
    // Centres pill, gap and label as one block. In an item 60 high with a label 14 high, the block
    // is 48, the pill starts at 6 and the label at 40.
    const qreal top = (height() - block) / 2;
    const QRectF pill(width() / 2.0 - 30, top, 60, 30);
    if (m_selected) {
        QColor wash = gold;
        wash.setAlphaF(0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(pill, 15, 15);
    }
    if (showsKeyboardFocus(this)) {
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.55f);
        p.setPen(QPen(ring, 1.2));
        p.setBrush(Qt::NoBrush);
        // One pixel outside the pill, with the radius grown from 15 to 16 so that both curves run
        // parallel. It is drawn whether or not the item is selected.
        p.drawRoundedRect(pill.adjusted(-1, -1, 1, 1), 16, 16);
    }
    p.setPen(m_selected ? gold : scheme.inkMuted);
    p.setFont(zarnIconFont(22));
    p.drawText(pill, Qt::AlignCenter, QString(QChar(m_icon)));
    p.setPen(m_selected ? scheme.ink : scheme.inkMuted);
    p.setFont(label);
    const QRectF text(2, pill.bottom() + 4, width() - 4, labelHeight);
    p.drawText(text, Qt::AlignCenter,
               QFontMetrics(label).elidedText(this->text(), Qt::ElideRight, static_cast<int>(text.width())));
}

BottomNav::BottomNav(LanguageCell &language, QWidget *parent) : QWidget(parent), m_language(language)
{
    setObjectName(QStringLiteral("BottomNav"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(kPanelHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(0);
    for (const NavItem &item : shellNavItems()) {
        auto *button = new BottomNavItem(item.icon, this);
        connect(button, &QAbstractButton::clicked, this,
                [this, route = item.route] { emit navigate(route); });
        row->addWidget(button);
        m_items.push_back(button);
    }
    connect(&language, &CellBase::changed, this, &BottomNav::retranslate);
    retranslate();
    setSelectedIndex(0);
}

void BottomNav::retranslate()
{
    const L &l = m_language.catalogue();
    const auto &items = shellNavItems();
    for (int i = 0; i < m_items.size(); ++i) {
        // Each entry stores a pointer to a catalogue method rather than a text, so calling it on
        // the current catalogue gives the label in the new language.
        const QString label = (l.*items[static_cast<std::size_t>(i)].label)();
        m_items[i]->setText(label);
        m_items[i]->setAccessibleName(label);
    }
}

void BottomNav::setSelectedIndex(int index)
{
    // Out-of-range values go to the nearest end: with four items, 7 selects 3 and -1 selects 0.
    // There must be at least one item, as the upper bound may not fall below 0.
    m_selected = std::clamp(index, 0, static_cast<int>(m_items.size()) - 1);
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setSelected(i == m_selected);
}

void BottomNav::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    // Half a pixel in on each side puts the 1-pixel outline fully inside the widget, where it is
    // neither cut off nor smeared over two pixel rows.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = scheme.surface;
    fill.setAlphaF(scheme.isDark ? 0.94f : 0.98f);
    p.setBrush(fill);
    p.setPen(QPen(scheme.hairline, 1));
    p.drawRoundedRect(panel, kRadius, kRadius);
}

} // namespace zarn
