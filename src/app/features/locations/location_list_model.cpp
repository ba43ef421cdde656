/*
 * Presents a vector of prepared items to Qt views as a flat, read-only list. setItems decides
 * whether views must start over or only repaint, and the other methods look items up by row
 * number.
 */
#include "app/features/locations/location_list_model.h"

namespace zarn {

void LocationListModel::setItems(std::vector<LocationItem> items)
{
    // The sizes are compared first because std::equal reads as many items from m_items as the new
    // list has. sameSlot ignores latency, so new pings that leave the order alone avoid a reset,
    // which would lose the view's current row.
    const bool sameLayout =
        items.size() == m_items.size() &&
        std::equal(items.begin(), items.end(), m_items.begin(),
                   [](const LocationItem &a, const LocationItem &b) { return a.row.sameSlot(b.row); });
    if (!sameLayout) {
        beginResetModel();
        m_items = std::move(items);
        endResetModel();
        return;
    }
    m_items = std::move(items);
    // An empty list has no last row to name in the signal.
    if (!m_items.empty())
        emit dataChanged(index(0), index(static_cast<int>(m_items.size()) - 1));
}

int LocationListModel::rowOfServer(const std::string &id) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // The fastest card carries a server's id too, so the kind is checked. A favourite appears
        // twice, and its row under the saved group is found first.
        if (m_items[i].row.kind == LocationRow::Kind::server && m_items[i].row.server.id == id)
            return static_cast<int>(i);
    }
    return -1;
}

int LocationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant LocationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LocationItem &it = item(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return it.row.kind == LocationRow::Kind::header ? it.row.label : QString::fromStdString(it.row.server.name);
    case Qt::AccessibleTextRole:
        return it.accessibleText;
    default:
        return {};
    }
}

Qt::ItemFlags LocationListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || item(index.row()).row.kind == LocationRow::Kind::header)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace zarn
