#pragma once

#include "app/features/locations/location_list.h"
#include "app/widgets/latency/latency_display.h"

#include <QAbstractListModel>

#include <vector>

namespace zarn {

// One line of the list with what it shows besides the server itself.
struct LocationItem {
    LocationRow row;
    LatencyShown latency;  // fastest, server
    bool favourite = false; // server
    bool selected = false;  // server: the selected location
    QString title;          // fastest: the card's title
    QString detail;         // header: the count; fastest: the hint; server: the premium badge, if any
    QString accessibleText;
};

// The locations list as a model: the card, the group headings and the server rows. Replacing the
// items keeps the rows (and the view's place in them) when only what they show has changed, and
// resets the model when the order or the grouping did.
class LocationListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setItems(std::vector<LocationItem> items);
    const std::vector<LocationItem> &items() const { return m_items; }
    const LocationItem &item(int row) const { return m_items[static_cast<std::size_t>(row)]; }
    // The first row of a server with this id (never the fastest card), or -1.
    int rowOfServer(const std::string &id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<LocationItem> m_items;
};

} // namespace zarn
