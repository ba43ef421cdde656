/*
 * Draws the rows of the locations list, choosing the layout of each by its kind: the highlighted
 * card, a group heading or a server row. The heights given by sizeHint include the empty gap under
 * a card, and paint takes that gap off again, so the two must change together. Star geometry comes
 * from one static function, used here for drawing and open to other code that needs the same
 * rectangle. Flags and card backgrounds are kept as pixmaps in mutable members that fill up during
 * the const paint call, so a repaint mostly copies pictures. Focus state is read from the view at
 * paint time and never goes into those pictures.
 */
#include "app/features/locations/location_row_delegate.h"

#include "app/features/locations/location_list_model.h"
#include "app/features/locations/location_list_view.h"
#include "app/foundation/theme.h"
#include "app/widgets/marks/country_mark.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace zarn {

namespace {

// Logical pixels, laid out from the right edge of a server card inwards: 14 of padding, 18 for the
// check, a gap of 8, then 32 for the star. Both paint and starRect count on this order, so a
// change here moves the drawn star and the rectangle handed to callers alike.
constexpr int kRowPad = 14;
constexpr int kRowMark = 40;
constexpr int kStar = 32;
constexpr int kCheck = 18;
constexpr int kLatencyWidth = 64;
constexpr char16_t kStarFilled = 0xE838;  // "star"
constexpr char16_t kStarOutline = 0xE83A; // "star_border"
constexpr char16_t kCheckGlyph = 0xE86C;  // "check_circle"
constexpr char16_t kSparkle = 0xE65F;     // "auto_awesome"

// The fonts of the list, made once: painting 500 rows must not build fonts row by row.
struct ListFonts {
    QFont name = zarnFont(15, QFont::DemiBold);
    QFont badge = zarnFont(10.5, QFont::DemiBold);
    QFont latency = zarnFont(13, QFont::DemiBold);
    QFont header = zarnFont(13, QFont::DemiBold);
    QFont count = zarnFont(12);
    QFont title = zarnFont(15, QFont::DemiBold);
    QFont hint = zarnFont(12);
    QFont cardLatency = zarnFont(16, QFont::DemiBold);
    QFont icon18 = zarnIconFont(18);
    QFont icon22 = zarnIconFont(22);
};

// The fonts are built on the first call, not at program start, because a QFont needs the
// application object to exist. They then stay for the life of the process.
const ListFonts &fonts()
{
    static const ListFonts shared; // fonts only; no state of the program lives here
    return shared;
}

// In the dark scheme the fixed fills replace scheme.surface; only a light card without hover shows
// the surface colour itself. The half pixel inset puts the middle of the 1 px outline on a pixel
// centre, so the line stays sharp and inside the card.
void paintCardSurface(QPainter &p, const QRectF &card, const ZarnScheme &scheme, bool hovered)
{
    const qreal radius = 16;
    QColor fill = scheme.surface;
    if (scheme.isDark) {
        fill = hovered ? QColor(0x17, 0x1D, 0x26) : QColor(0x11, 0x16, 0x1D);
        fill.setAlphaF(0.92f);
    } else if (hovered) {
        fill = QColor(0xFF, 0xF8, 0xEE);
    }
    p.setPen(QPen(scheme.isDark ? QColor(255, 255, 255, hovered ? 34 : 22) : QColor(11, 26, 36, hovered ? 36 : 24), 1));
    p.setBrush(fill);
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// The inset of 1 keeps the 1.5 px stroke inside the box: it covers from 0.25 to 1.75 px from the
// edge, so nothing spills into the neighbouring row.
void paintFocusRing(QPainter &p, const QRectF &box, qreal radius)
{
    p.setPen(QPen(withOpacity(QColor::fromRgb(tone::green), 0.75), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
}

// Four bars 3 px wide, 6 to 15 px high, centred on one line, each with 2 px before it.
void paintPingBars(QPainter &p, const QPointF &rightMiddle, int lit, const QColor &on, const QColor &off)
{
    constexpr int heights[] = {6, 9, 12, 15};
    // Each bar takes 5 px, so with rightMiddle.x() at 320 the group starts at 300, the bars at
    // 302, 307, 312 and 317, and the last one ends exactly at 320.
    const qreal left = rightMiddle.x() - 4 * (2 + 3);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const qreal x = left + i * 5 + 2;
        const qreal h = heights[i];
        p.setBrush(i < lit ? on : off);
        p.drawRoundedRect(QRectF(x, rightMiddle.y() - h / 2, 3, h), 1, 1);
    }
}

} // namespace

LocationRowDelegate::LocationRowDelegate(LocationListView *view) : QStyledItemDelegate(view), m_view(view) {}

// The gap below the card is taken off first, so the star is centred on the card and not on the
// whole row. QRect::right() is the last pixel inside, hence the + 1. For a row at 0,0 of 400 by
// 68: right is 399 - 14 - 18 - 8 = 359, cy is (0 + 59) / 2 = 29, and the star is 32 by 32 at
// 328,13.
QRect LocationRowDelegate::starRect(const QRect &row)
{
    const int cardBottom = row.bottom() - kRowGap;
    const int cy = (row.top() + cardBottom) / 2;
    const int right = row.right() - kRowPad - kCheck - 8;
    return QRect(right - kStar + 1, cy - kStar / 2, kStar, kStar);
}

QSize LocationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked: this delegate works only on indexes that come straight from a
    // LocationListModel. A proxy model put between the two would break it here and in paint.
    const auto *model = static_cast<const LocationListModel *>(index.model());
    // The view may ask before it has a width to offer; 400 stands in until then.
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    switch (model->item(index.row()).row.kind) {
    case LocationRow::Kind::fastest:
        return {width, kFastestHeight};
    case LocationRow::Kind::header:
        return {width, kHeaderHeight};
    case LocationRow::Kind::server:
        break;
    }
    return {width, kServerHeight};
}

// Returns the kept picture, drawing it on the first request for this code and pixel ratio. The
// ratio is part of the key, so a move to a screen with another scale gets a sharp new picture.
// Entries are never dropped. The reference points into the hash and a later insertion may move it,
// so use it at once, as paint does.
const QPixmap &LocationRowDelegate::flag(const QString &code, qreal dpr) const
{
    const QString key = code + QLatin1Char('@') + QString::number(dpr);
    auto it = m_flags.find(key);
    if (it == m_flags.end()) {
        // The pixmap is sized in device pixels, while the ratio set on it keeps the painter in
        // logical ones: at a ratio of 2 it holds 80 by 80 pixels and is still drawn as 40 by 40.
        QPixmap pixmap(QSize(kRowMark, kRowMark) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paintCountryMark(p, QRectF(0, 0, kRowMark, kRowMark), code);
        // Painting ends before the pixmap is copied into the hash, so the copy shares the finished
        // pixels.
        p.end();
        it = m_flags.insert(key, pixmap);
    }
    return *it;
}

// Looks for a card with the same size, colours, hover state and pixel ratio, and draws one if
// there is none. When four are held, the one added first goes, however recently it was used.
// Dropping and adding both move the stored entries, so the reference is good only until the next
// call.
const QPixmap &LocationRowDelegate::cardSurface(const QSize &size, const ZarnScheme &scheme, bool hovered,
                                                qreal dpr) const
{
    // Whatever changes the look of paintCardSurface has to be in this key; a new input left out of
    // it would show stale cards.
    const CardKey key{size, scheme.surface.rgba(), scheme.isDark, hovered, dpr};
    for (const KeptCard &kept : m_cards) {
        if (kept.key == key)
            return kept.pixmap;
    }
    // Rows share a few sizes and looks (plain and hovered): a handful of copies serves them all.
    if (m_cards.size() >= 4)
        m_cards.erase(m_cards.begin());
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paintCardSurface(p, QRectF(QPointF(0, 0), QSizeF(size)), scheme, hovered);
    p.end();
    m_cards.push_back(KeptCard{key, pixmap});
    return m_cards.back().pixmap;
}

void LocationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const LocationListModel *>(index.model());
    const LocationItem &item = model->item(index.row());
    const ZarnScheme scheme = ZarnScheme::of(m_view);
    const ListFonts &f = fonts();
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    // The ring follows the keyboard only: the row must be the current one and the view must agree
    // that focus is to be shown.
    const bool current = m_view->currentIndex() == index && m_view->showsFocus();
    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF rect = option.rect;

    switch (item.row.kind) {
    case LocationRow::Kind::header: {
        // The text sits in a 22 px strip at the bottom, above the row gap. In a 40 px row that is
        // from 10 to 32, and the space left on top sets the group apart from the one before.
        const QRectF line(rect.left() + 4, rect.bottom() - kRowGap - 22, rect.width() - 8, 22);
        p.setFont(f.header);
        p.setPen(scheme.ink);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, item.row.label);
        p.setFont(f.count);
        p.setPen(scheme.inkMuted);
        p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, item.detail);
        break;
    }
    case LocationRow::Kind::fastest: {
        const QRectF card = rect.adjusted(0, 0, 0, -12);
        // A highlighted card: a green rim and a faint green wash over the surface.
        paintCardSurface(p, card, scheme, hovered);
        QLinearGradient wash(card.topLeft(), card.topRight());
        wash.setColorAt(0, withOpacity(QColor::fromRgb(tone::green), scheme.isDark ? 0.14 : 0.10));
        wash.setColorAt(1, withOpacity(QColor::fromRgb(tone::green), 0.02));
        p.setPen(QPen(withOpacity(QColor::fromRgb(tone::green), scheme.isDark ? 0.45 : 0.55), 1));
        p.setBrush(wash);
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        if (current)
            paintFocusRing(p, card, 18);

        const qreal cy = card.center().y();
        const QRectF disc(card.left() + 16, cy - 20, 40, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(QColor::fromRgb(tone::green), 0.16));
        p.drawEllipse(disc);
        p.setFont(f.icon22);
        p.setPen(QColor::fromRgb(tone::green));
        p.drawText(disc, Qt::AlignCenter, QString(QChar(kSparkle)));

        const QFontMetricsF lm(f.cardLatency);
        // The minimum of 56 keeps the text column from changing width while the latency text is
        // short; a longer text widens the box and takes the room from the title and hint.
        const qreal latencyWidth = std::max<qreal>(56, lm.horizontalAdvance(item.latency.text));
        const QRectF latencyBox(card.right() - 18 - latencyWidth, card.top(), latencyWidth, card.height());
        p.setFont(f.cardLatency);
        p.setPen(item.latency.colour);
        p.drawText(latencyBox, Qt::AlignRight | Qt::AlignVCenter, item.latency.text);

        const qreal textLeft = disc.right() + 14;
        const qreal textWidth = latencyBox.left() - 14 - textLeft;
        const QFontMetricsF tm(f.title);
        const QFontMetricsF hm(f.hint);
        const QString &hint = item.detail;
        // The hint is wrapped at the real text width in a box tall enough not to limit it, to
        // learn its height. That height is then capped at two lines, so a long translation is cut
        // off and cannot push the title out of the card.
        const QRectF hintBox = hm.boundingRect(QRectF(0, 0, textWidth, 1000), Qt::TextWordWrap, hint);
        const qreal hintHeight = std::min(hintBox.height(), hm.lineSpacing() * 2);
        const qreal block = tm.height() + 3 + hintHeight;
        const qreal top = cy - block / 2;
        p.setFont(f.title);
        p.setPen(scheme.ink);
        // Drawing at a point places the baseline, so the ascent is added to get from the top of
        // the block to it.
        p.drawText(QPointF(textLeft, top + tm.ascent()),
                   tm.elidedText(item.title, Qt::ElideRight, textWidth));
        p.setFont(f.hint);
        p.setPen(scheme.inkMuted);
        p.drawText(QRectF(textLeft, top + tm.height() + 3, textWidth, hintHeight),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, hint);
        break;
    }
    case LocationRow::Kind::server: {
        const QRectF card = rect.adjusted(0, 0, 0, -kRowGap);
        p.drawPixmap(card.topLeft(),
                     cardSurface(option.rect.adjusted(0, 0, 0, -kRowGap).size(), scheme, hovered,
                                 m_view->devicePixelRatioF()));
        // The ring is painted over the copied card and is not part of it, so focus does not add
        // more kept copies. It goes round either the card or the star, never both.
        if (current && !m_view->isStarFocused())
            paintFocusRing(p, card, 16);
        const qreal cy = card.center().y();

        const qreal dpr = m_view->devicePixelRatioF();
        p.drawPixmap(QPointF(card.left() + kRowPad, cy - kRowMark / 2.0), flag(QString::fromStdString(item.row.server.cc), dpr));

        // Right side, from the edge in: the check, the star, the latency over its bars.
        qreal right = card.right() - kRowPad;
        // The place of the check stays empty on other rows, since starRect always leaves room for
        // it; the stars therefore line up down the list.
        if (item.selected) {
            p.setFont(f.icon18);
            p.setPen(QColor::fromRgb(tone::green));
            p.drawText(QRectF(right - kCheck, cy - kCheck / 2.0, kCheck, kCheck), Qt::AlignCenter,
                       QString(QChar(kCheckGlyph)));
        }
        const QRectF star = starRect(option.rect);
        if (current && m_view->isStarFocused()) {
            paintFocusRing(p, star.adjusted(-1, -1, 1, 1), star.height() / 2 + 1);
        }
        p.setFont(f.icon22);
        p.setPen(item.favourite ? QColor::fromRgb(tone::gold) : QColor::fromRgb(tone::greyDim));
        p.drawText(star, Qt::AlignCenter, QString(QChar(item.favourite ? kStarFilled : kStarOutline)));
        right = star.left() - 8;

        const QFontMetricsF lm(f.latency);
        // The block is the text, a gap of 4 and the tallest bar of 15, centred as one. The bars
        // get their middle line, hence the 7.5 below: with text 16 high the block is 35, the
        // middle lies 27.5 below its top, and the tallest bar ends at the bottom.
        const qreal block = lm.height() + 4 + 15;
        const qreal top = cy - block / 2;
        p.setFont(f.latency);
        p.setPen(item.latency.colour);
        p.drawText(QRectF(right - kLatencyWidth, top, kLatencyWidth, lm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   item.latency.text);
        QColor off = scheme.hairline;
        // Unlit bars use the hairline colour at 2.2 times its opacity. The cap keeps the result in
        // range: 0.1 becomes 0.22, while 0.5 would give 1.1 and stays at 1.
        off.setAlphaF(std::min(1.0f, off.alphaF() * 2.2f));
        paintPingBars(p, QPointF(right, top + lm.height() + 4 + 7.5), litPingBars(item.latency.ms),
                      item.latency.colour, off);
        right -= kLatencyWidth + 12;

        // The name, and the premium badge right after it.
        const qreal nameLeft = card.left() + kRowPad + kRowMark + 14;
        const QFontMetricsF nm(f.name);
        const QFontMetricsF bm(f.badge);
        const QString &badge = item.detail;
        const bool premium = !badge.isEmpty();
        const qreal badgeWidth = premium ? bm.horizontalAdvance(badge) + 16 : 0;
        // In a row 400 wide starting at 0, right is now 328 - 8 - 76 = 244 and the name starts at
        // 68, which leaves 176. A badge 60 wide takes 68 of that, leaving 108. The floor of 24
        // keeps the width positive in a very narrow list.
        const qreal nameRoom = std::max<qreal>(24, right - nameLeft - (premium ? badgeWidth + 8 : 0));
        const QString name = nm.elidedText(QString::fromStdString(item.row.server.name), Qt::ElideRight, nameRoom);
        p.setFont(f.name);
        p.setPen(scheme.ink);
        p.drawText(QPointF(nameLeft, cy - nm.height() / 2 + nm.ascent()), name);
        if (premium) {
            // The badge follows the shortened name, not the full one, so it stays within the room
            // reserved for it above.
            const QRectF pill(nameLeft + nm.horizontalAdvance(name) + 8, cy - 10, badgeWidth, 20);
            const QColor gold = QColor::fromRgb(tone::gold);
            p.setPen(QPen(withOpacity(gold, 0.45), 1));
            p.setBrush(withOpacity(gold, scheme.isDark ? 0.12 : 0.16));
            p.drawRoundedRect(pill, 10, 10);
            p.setFont(f.badge);
            p.setPen(scheme.isDark ? gold : QColor(0x9A, 0x6B, 0x1E));
            p.drawText(pill, Qt::AlignCenter, badge);
        }
        break;
    }
    }
    // The view uses the same painter for the following rows, so the pens, brushes and fonts set
    // here must not leak out.
    p.restore();
}

} // namespace zarn
