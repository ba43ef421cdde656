// Every location of the catalogue to pick from: a search field, five filter chips, the "fastest"
// card and the servers grouped under saved favourites and regions. Picking one changes the
// selection and returns home; the screen never touches a running tunnel.
#pragma once

#include "app/features/locations/location_list.h"
#include "app/foundation/app_services.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <array>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zarn {

class LocationListModel;
class LocationListView;
struct ServerNode;

class LocationsScreen : public QWidget {
    Q_OBJECT

public:
    explicit LocationsScreen(AppServices &services, QWidget *parent = nullptr);
    ~LocationsScreen() override;

    QLineEdit *searchField() const { return m_search; }
    QPushButton *filterChip(LocationFilter filter) const { return m_chips[static_cast<std::size_t>(filter)]; }
    LocationListView *list() const { return m_list; }
    LocationListModel *model() const { return m_model; }
    QLabel *emptyMessage() const { return m_empty; }
    QLabel *title() const { return m_title; }

    QString query() const;
    LocationFilter filter() const { return m_filter; }
    void setFilter(LocationFilter filter);

    // Whether this screen has asked for its fleet ping (after its first frame).
    bool fleetPingAsked() const { return m_fleetPingAsked; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void retranslate();
    void showSearchIcon();
    void applyLayout();
    QCoro::Task<> choose(int row);
    QCoro::Task<> toggleFavourite(int row);

    AppServices &m_services;
    QVBoxLayout *m_column;
    QWidget *m_heading;
    QLabel *m_title;
    QLabel *m_count;
    QLineEdit *m_search;
    std::array<QPushButton *, kLocationFilterCount> m_chips{};
    QButtonGroup *m_chipGroup;
    LocationListView *m_list;
    LocationListModel *m_model;
    QLabel *m_empty;
    LocationFilter m_filter = LocationFilter::all;
    // The servers' texts a query is looked for in, made once per list of servers, not per keystroke.
    std::vector<SearchText> m_searchTexts;
    bool m_choosing = false;
    bool m_fleetPingAsked = false;
    bool m_wide = true;
};

} // namespace zarn
