#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

namespace zarn {

class LocationListView;
struct ZarnScheme;

// Paints the locations list: the highlighted "fastest" card, group headings, and server rows
// (flag, name with an optional premium badge, latency with signal bars, favourite star and the
// check of the selected location). Flags are drawn once per country and kept, and so is the card
// under a server row, once per size and look: a filtered list paints its rows anew with copies.
class LocationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kFastestHeight = 96;
    static constexpr int kHeaderHeight = 40;
    static constexpr int kServerHeight = 68;
    static constexpr int kRowGap = 8;

    explicit LocationRowDelegate(LocationListView *view);

    // Where a server row's star button lies, for a row's rectangle.
    static QRect starRect(const QRect &row);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const QPixmap &flag(const QString &code, qreal dpr) const;
    const QPixmap &cardSurface(const QSize &size, const ZarnScheme &scheme, bool hovered, qreal dpr) const;

    struct CardKey {
        QSize size;
        QRgb surface = 0;
        bool dark = false;
        bool hovered = false;
        qreal dpr = 1;
        bool operator==(const CardKey &) const = default;
    };
    struct KeptCard {
        CardKey key;
        QPixmap pixmap;
    };

    LocationListView *m_view;
    mutable QHash<QString, QPixmap> m_flags;
    mutable std::vector<KeptCard> m_cards;
};

} // namespace zarn
