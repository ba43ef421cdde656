/*
 * Builds the frame that sign-in screens fill in: a title bar over a scroll area whose content
 * centres a single card. The constructor nests the parts from the outside in; a screen then adds
 * its views to body() and sets the title, subtitle and back button. The card's width is not left
 * to the layouts: fitCard works it out again on each resize.
 */
#include "app/features/signin/auth_scaffold.h"

#include "app/foundation/app_services.h"
#include "app/foundation/theme.h"
#include "app/widgets/clear_scroll_area.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/marks/aurora_background.h"
#include "app/widgets/marks/glass_card.h"
#include "app/widgets/marks/zarn_mark.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/window/window_title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace zarn {

namespace {
constexpr int kCardPadding = 28;
} // namespace

BackButton::BackButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(zarnButtonFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BackButton::setLabel(const QString &label)
{
    setText(label);
    setAccessibleName(label);
    // The new text changes the size hint, which the Fixed policy turns into the real size, so the
    // layout must ask again.
    updateGeometry();
    update();
}

QSize BackButton::sizeHint() const
{
    // A 40 px text gives a width of 88. paintEvent draws it from x 34 in a box of 88 - 40 = 48 px,
    // which leaves 8 px to spare.
    return {10 + 20 + 6 + fontMetrics().horizontalAdvance(text()) + 12, 36};
}

void BackButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BackButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void BackButton::paintEvent(QPaintEvent *)
{
    const QColor primary = zarnTheme(this).primary;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // isDown is tested besides hover because Space can press the button while the pointer is
    // elsewhere.
    if (m_hovered || isDown()) {
        QColor wash = primary;
        wash.setAlphaF(isDown() ? 0.14f : 0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(box, 12, 12);
    }
    if (showsKeyboardFocus(this)) {
        p.setPen(QPen(QColor::fromRgb(tone::green), 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring sits 1 px inside the wash, so its radius is 11 instead of 12 to keep the
        // corners concentric.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
    }
    p.setPen(primary);
    p.setFont(zarnIconFont(18));
    p.drawText(QRect(8, 0, 20, height()), Qt::AlignCenter, icon::glyph(icon::arrowBack));
    p.setFont(font());
    p.drawText(QRect(34, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

AuthScaffold::AuthScaffold(AppServices &services, QWidget *parent) : QWidget(parent)
{
    m_background = new AuroraBackground(this);
    auto *surface = new QWidget;
    m_background->setChild(surface);
    auto *page = new QVBoxLayout(surface);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The shell passes its status indicator in this place; the sign-in frame has none.
    m_titleBar = new WindowTitleBar(services.window, nullptr, surface);
    page->addWidget(m_titleBar);

    m_scroll = clearScrollArea(surface);
    page->addWidget(m_scroll, 1);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *centre = new QVBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0); // the card's bleed keeps it off the edges
    // Equal stretches on both sides share the spare room and so centre the card, vertically here
    // and horizontally in the row. They shrink to nothing when there is none.
    centre->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    m_card = new GlassCard;
    // Less room below than the full shadow wants, so the sign-in form fits a 720 px window unscrolled.
    m_card->setBleed(QMargins(24, 8, 24, 16));
    m_card->setPadding(QMargins(kCardPadding, 20, kCardPadding, 20));
    m_card->setRadius(24);
    row->addWidget(m_card);
    row->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    m_scroll->setWidget(content);

    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_back = new BackButton(inner);
    // Hidden until setBackVisible asks for it. The button then takes no room, but the 6 px spacing
    // after it stays.
    m_back->hide();
    column->addWidget(m_back, 0, Qt::AlignLeft);
    column->addSpacing(6);
    auto *mark = new ZarnMark(inner);
    mark->setMarkSize(56);
    mark->setTile(true);
    mark->setFixedSize(56, 56);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    m_title = new QLabel(inner);
    m_title->setObjectName(QStringLiteral("AuthTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->setFont(displayStyle(QColor(), 24).font);
    setTone(m_title, "display");
    column->addWidget(m_title);
    column->addSpacing(8);
    m_subtitle = new QLabel(inner);
    m_subtitle->setObjectName(QStringLiteral("AuthSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setFont(zarnFont(14));
    setTone(m_subtitle, "muted");
    column->addWidget(m_subtitle);
    column->addSpacing(12);
    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    column->addLayout(m_body);
    m_card->setChild(inner);
}

void AuthScaffold::setTitle(const QString &title)
{
    m_title->setText(title);
    // The title also names the whole screen for assistive technology.
    setAccessibleName(title);
}

void AuthScaffold::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    // An empty label would still take up a line, so it is hidden; the spacings around it remain.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void AuthScaffold::setBackVisible(bool visible)
{
    m_back->setVisible(visible);
}

void AuthScaffold::resizeEvent(QResizeEvent *)
{
    // The scaffold has no layout of its own, so the background is sized by hand.
    m_background->setGeometry(rect());
    fitCard();
}

void AuthScaffold::fitCard()
{
    // As wide as the card may be, or the window less its margins when that is narrower.
    const QMargins bleed = m_card->bleed();
    // The scroll bar's width is set aside whether or not it shows, so the card keeps its width
    // when the bar appears.
    const int room = width() - m_scroll->verticalScrollBar()->sizeHint().width();
    // With bleeds of 24 on each side and a 10 px scroll bar, a 500 px window leaves 442, capped to
    // 400, and a 360 px one gives 302. Under 298 the floor of 240 holds, and the card with its
    // bleed is then wider than the room.
    const int cardWidth = std::max(240, std::min(kCardWidth, room - bleed.left() - bleed.right()));
    // The widget's width includes the bleed around the visible card, so a 400 px card makes it
    // 448.
    m_card->setFixedWidth(cardWidth + bleed.left() + bleed.right());
}

} // namespace zarn
