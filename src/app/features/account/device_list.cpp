/*
 * Keeps the paired devices as rows, paints each row by hand and makes the view as tall as its
 * rows. The delegate reads title, subtitle, icon and the own-device flag through the model's
 * roles, but takes the pill's text from the model object itself. The unpair buttons are not
 * painted; a row just leaves room for one. The view's height is fixed by fitRows from the row
 * count at that moment, so the call has to follow a change of rows.
 */
#include "app/features/account/device_list.h"

#include "app/features/account/device_labels.h"
#include "app/foundation/theme.h"
#include "app/widgets/visuals/material_icons.h"

#include <QPainter>

namespace zarn {

void DeviceListModel::setDevices(const QList<DeviceRecord> &devices, const std::optional<QString> &thisDeviceId)
{
    // Both values change inside the reset, so a view never reads new rows against the old
    // own-device ID.
    beginResetModel();
    m_devices = devices;
    m_thisDeviceId = thisDeviceId;
    endResetModel();
}

void DeviceListModel::setThisDeviceText(const QString &text)
{
    m_thisDevice = text;
    // The text is part of a row's painted pill and accessible description, so the rows are
    // reported as changed. An empty model has no last row: the range would end at index -1.
    if (!m_devices.isEmpty())
        emit dataChanged(index(0), index(static_cast<int>(m_devices.size()) - 1));
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_devices.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_devices.size())
        return {};
    const DeviceRecord &device = m_devices.at(index.row());
    // Without a known own ID no row is marked, not even one whose ID is empty.
    const bool own = m_thisDeviceId && device.id == *m_thisDeviceId;
    switch (role) {
    case Qt::DisplayRole:
        return deviceTitle(device);
    case Qt::AccessibleTextRole:
        return deviceTitle(device);
    case Qt::AccessibleDescriptionRole:
        return own ? deviceSubtitle(device) + QStringLiteral(" · ") + m_thisDevice : deviceSubtitle(device);
    case idRole:
        return device.id;
    case subtitleRole:
        return deviceSubtitle(device);
    case iconRole:
        // The code point travels as an int; paint casts it back to char16_t before it makes the
        // glyph.
        return QVariant::fromValue(static_cast<int>(platformIcon(device.platform)));
    case isThisDeviceRole:
        return own;
    default:
        return {};
    }
}

QSize DeviceDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // No width of its own: a row spans the view, whatever width the view has now.
    return {0, kRowHeight};
}

void DeviceDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZarnScheme scheme = ZarnScheme::of(option.widget);
    const QRect row = option.rect;
    // The painter is shared with the rows painted after this one, so its font, pen and brush are
    // put back at the end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver) {
        QColor wash = scheme.ink;
        wash.setAlphaF(0.03f);
        p->fillRect(row, wash);
    }
    // The divider belongs to the lower of two rows, so the first has none. It starts 60 px in and
    // ends 16 px before the right edge: a row 400 wide gets a line of 324.
    if (index.row() > 0)
        p->fillRect(QRect(row.left() + 60, row.top(), row.width() - 76, 1), scheme.hairline);

    const QRectF disc(row.left() + 16, row.center().y() - 18, 36, 36);
    QColor discFill = scheme.ink;
    discFill.setAlphaF(scheme.isDark ? 0.06f : 0.05f);
    p->setPen(Qt::NoPen);
    p->setBrush(discFill);
    p->drawEllipse(disc);
    p->setFont(zarnIconFont(20));
    p->setPen(scheme.inkMuted);
    p->drawText(disc, Qt::AlignCenter, icon::glyph(static_cast<char16_t>(index.data(DeviceListModel::iconRole).toInt())));

    const bool own = index.data(DeviceListModel::isThisDeviceRole).toBool();
    // Null when the view shows some other model, such as a proxy; the row is then drawn without
    // the pill.
    const auto *model = qobject_cast<const DeviceListModel *>(index.model());
    int trailing = 110; // room for the unpair button the view places there
    if (own && model) {
        const QFont font = zarnFont(12.5, QFont::DemiBold);
        const int width = QFontMetrics(font).horizontalAdvance(model->thisDeviceText());
        trailing = width + 32;
        const QRect pill(row.right() - 16 - width - 20, row.center().y() - 12, width + 20, 24);
        QColor tint = QColor::fromRgb(tone::green);
        tint.setAlphaF(0.14f);
        p->setBrush(tint);
        p->drawRoundedRect(pill, 12, 12);
        p->setFont(font);
        p->setPen(scheme.isDark ? QColor::fromRgb(tone::green) : QColor(0x13, 0x90, 0x6A));
        p->drawText(pill, Qt::AlignCenter, model->thisDeviceText());
    }

    const int textLeft = row.left() + 66;
    // Both lines of text are elided to this width. In a row 400 wide starting at 0, next to an
    // unpair button, it is 399 - 110 - 66 = 223.
    const int textWidth = row.right() - trailing - textLeft;
    const QFont titleFont = zarnFont(14.5, QFont::DemiBold);
    const QFont subtitleFont = zarnFont(12.5);
    p->setFont(titleFont);
    p->setPen(scheme.ink);
    p->drawText(QRect(textLeft, row.top() + 12, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(titleFont).elidedText(index.data().toString(), Qt::ElideRight, textWidth));
    p->setFont(subtitleFont);
    p->setPen(scheme.inkMuted);
    p->drawText(QRect(textLeft, row.top() + 34, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(subtitleFont)
                    .elidedText(index.data(DeviceListModel::subtitleRole).toString(), Qt::ElideRight, textWidth));
    p->restore();
}

DeviceListView::DeviceListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus); // the unpair buttons take the keyboard
    setMouseTracking(true);
    // Holds because sizeHint gives one height for all rows; rows of differing heights would have
    // to drop it.
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust); // rows, and the buttons on them, follow the view's width
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
}

QSize DeviceListView::sizeHint() const
{
    // No model means no height; three devices give 3 * 64 = 192.
    const int rows = model() ? model()->rowCount() : 0;
    return {QListView::sizeHint().width(), rows * DeviceDelegate::kRowHeight};
}

void DeviceListView::fitRows()
{
    setFixedHeight(sizeHint().height());
}

} // namespace zarn
