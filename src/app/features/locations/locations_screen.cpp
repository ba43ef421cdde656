/*
 * Builds the locations page (heading, search field, filter chips, list and an empty notice) and
 * keeps it in step with the application state. Changes of search text, filter, servers, pings,
 * selection, settings or language all lead to rebuild, which works out the rows afresh and hands
 * them to the model. Choices go the other way: the list signals a row, a coroutine writes to the
 * settings, and the page redraws when the settings or cells report a change. Rows are known by
 * number only until the next rebuild, so code that waits must copy what it needs first.
 */
#include "app/features/locations/locations_screen.h"

#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/features/locations/location_list_model.h"
#include "app/features/locations/location_list_view.h"
#include "app/features/locations/location_row_delegate.h"
#include "app/features/shell/desktop_shell.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/foundation/theme.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zarn {

namespace {

constexpr char16_t kSearchGlyph = 0xE8B6; // "search"

// The colour is painted into the pixels, so the icon does not follow a theme change by itself;
// showSearchIcon has to draw it again.
QIcon glyphIcon(char16_t glyph, const QColor &colour, int size, qreal dpr)
{
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(zarnIconFont(size));
    p.setPen(colour);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QString(QChar(glyph)));
    p.end();
    return QIcon(pixmap);
}

} // namespace

// The order matters: widgets first, then the connections, then the layout and the texts. The
// widgets are made without wording because retranslate fills it in, both here and on a language
// change, and its closing rebuild gives the list its first rows.
LocationsScreen::LocationsScreen(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("LocationsScreen"));
    m_column = new QVBoxLayout(this);
    m_column->setSpacing(0);

    m_heading = new QWidget(this);
    auto *headingRow = new QHBoxLayout(m_heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(m_heading);
    setTone(m_title, "display");
    m_title->setFont(displayStyle(QColor(), 28).font);
    m_count = new QLabel(m_heading);
    setTone(m_count, "muted");
    m_count->setFont(zarnFont(13));
    headingRow->addWidget(m_title, 0, Qt::AlignBottom);
    headingRow->addStretch(1);
    headingRow->addWidget(m_count, 0, Qt::AlignBottom);
    m_column->addWidget(m_heading);
    m_column->addSpacing(16);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("LocationSearch"));
    m_search->setClearButtonEnabled(true);
    // The action starts without an icon. showSearchIcon finds it as the first action of the field,
    // so no other may be added ahead of it.
    m_search->addAction(new QAction(m_search), QLineEdit::LeadingPosition);
    m_search->installEventFilter(this);
    m_column->addWidget(m_search);
    m_column->addSpacing(12);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    m_chipGroup = new QButtonGroup(this);
    m_chipGroup->setExclusive(true);
    for (int i = 0; i < kLocationFilterCount; ++i) {
        auto *chip = new QPushButton(this);
        chip->setProperty("variant", "chip");
        chip->setCheckable(true);
        chip->setFont(zarnFont(13, QFont::DemiBold));
        chip->setCursor(Qt::PointingHandCursor);
        // Focus only from the keyboard, so the ring below means "Tab brought me here".
        chip->setFocusPolicy(Qt::TabFocus);
        chip->setStyleSheet(QStringLiteral("QPushButton:focus { border: 1px solid rgba(61, 219, 166, 0.85); }"));
        // The button id is the numeric value of the LocationFilter, and the idToggled handler
        // below casts it straight back.
        m_chipGroup->addButton(chip, i);
        chips->addWidget(chip);
        m_chips[static_cast<std::size_t>(i)] = chip;
    }
    chips->addStretch(1);
    // Checked before idToggled is connected, so this does not start a rebuild while the list does
    // not exist yet.
    m_chips[0]->setChecked(true);
    m_column->addLayout(chips);
    m_column->addSpacing(14);

    m_list = new LocationListView(this);
    m_model = new LocationListModel(this);
    m_list->setLocationModel(m_model);
    // The view does not take ownership of a delegate set on it; this one is freed because its
    // constructor makes the view its parent.
    m_list->setItemDelegate(new LocationRowDelegate(m_list));
    m_list->viewport()->installEventFilter(this);
    m_column->addWidget(m_list, 1);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("LocationsEmpty"));
    setTone(m_empty, "muted");
    m_empty->setFont(zarnFont(14));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(24, 0, 24, 48);
    m_empty->hide();
    // The notice has the same stretch as the list, and rebuild shows just one of them, so
    // whichever is visible fills the rest of the page.
    m_column->addWidget(m_empty, 1);

    setTabOrder(m_search, m_chips[0]);
    for (int i = 1; i < kLocationFilterCount; ++i)
        setTabOrder(m_chips[static_cast<std::size_t>(i - 1)], m_chips[static_cast<std::size_t>(i)]);
    setTabOrder(m_chips.back(), m_list);

    connect(m_search, &QLineEdit::textChanged, this, &LocationsScreen::rebuild);
    // Switching chips in an exclusive group reports two changes, one chip going on and another
    // going off. Only the first counts.
    connect(m_chipGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            setFilter(static_cast<LocationFilter>(id));
    });
    // The returned tasks are not kept; the coroutines run on by themselves. Nobody is there to
    // receive an error, which is why both catch what the settings throw.
    connect(m_list, &LocationListView::rowChosen, this, [this](int row) { choose(row); });
    connect(m_list, &LocationListView::starToggled, this, [this](int row) { toggleFavourite(row); });

    AppContext &context = services.context;
    // The prepared search texts belong to one server list and go into buildLocationRows beside it,
    // so they must be renewed before the rows are rebuilt. They are also filled once below, ahead
    // of the first rebuild.
    connect(&context.servers(), &CellBase::changed, this, [this] {
        m_searchTexts = searchTextsOf(m_services.context.servers().value());
        rebuild();
    });
    m_searchTexts = searchTextsOf(context.servers().value());
    connect(&context.selectedServer(), &CellBase::changed, this, &LocationsScreen::rebuild);
    connect(&context.pinnedPing(), &CellBase::changed, this, &LocationsScreen::rebuild);
    connect(&context.pinging(), &CellBase::changed, this, &LocationsScreen::rebuild);
    connect(&context.settings(), &SettingsController::changed, this, &LocationsScreen::rebuild);
    connect(&services.language, &CellBase::changed, this, &LocationsScreen::retranslate);
    applyLayout();
    retranslate();
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

LocationsScreen::~LocationsScreen() = default;

QString LocationsScreen::query() const
{
    return m_search->text();
}

// Serves both a click and a call from code. In a call, checking the chip raises idToggled, which
// enters this function again: the inner call finds the chip checked, stores the filter and
// rebuilds, and the outer one then sees an equal filter and returns. The list is thus rebuilt
// once. Calling it with the filter already in force only makes sure that its chip is checked.
void LocationsScreen::setFilter(LocationFilter filter)
{
    m_chips[static_cast<std::size_t>(filter)]->setChecked(true);
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

// The wide form depends on the width of the window, not of this page, and on the same limit as the
// shell. The page's own width counts only when it is itself the top window. It runs on show as
// well as on resize, as the page may have come into a different window in between.
void LocationsScreen::applyLayout()
{
    const QWidget *top = window();
    const int windowWidth = top && top != this ? top->width() : width();
    m_wide = windowWidth >= DesktopShell::kWideFrom;
    // Narrow windows name the page in their header already.
    m_heading->setVisible(m_wide);
    if (m_wide)
        m_column->setContentsMargins(28, 22, 28, 0);
    else
        m_column->setContentsMargins(16, 12, 16, 0);
}

void LocationsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void LocationsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyLayout();
    // Typing starts at once.
    m_search->setFocus(Qt::OtherFocusReason);
}

void LocationsScreen::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The flag is set before the timer starts, so further paints cannot queue a second request;
    // the page asks once in its lifetime.
    if (!m_fleetPingAsked) {
        // After the first frame: the fresh latencies arrive through the cells and re-sort the list.
        m_fleetPingAsked = true;
        // With the page as context, the call is dropped if the page is destroyed before the timer
        // fires.
        QTimer::singleShot(0, this, [this] { m_services.binder.pingFleet(true); });
    }
}

bool LocationsScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Escape clears a filled search field and stops there, and the clearing rebuilds the list
    // through textChanged. In an empty field the key is passed on, so it keeps its usual meaning.
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !m_search->text().isEmpty()) {
        m_search->clear();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LocationsScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    m_title->setText(l.locationsTitle());
    m_search->setPlaceholderText(l.searchLocations());
    m_search->setAccessibleName(l.searchLocations());
    showSearchIcon();
    // These must stand in the order of the LocationFilter values, because the chip at index i
    // applies filter i. There must also be a name for each chip, as the loop runs over the chips.
    const QString names[] = {l.filterAll(), l.filterLowLatency(), l.filterStreaming(), l.filterPremium(),
                             l.filterGaming()};
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        m_chips[i]->setText(names[i]);
        m_chips[i]->setAccessibleName(names[i]);
    }
    m_list->setAccessibleName(l.locationsTitle());
    m_empty->setText(l.noLiveLocations());
    // Headings, badges and accessible texts are stored in the rows as finished strings, so a new
    // language needs new rows.
    rebuild();
}

void LocationsScreen::showSearchIcon()
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    m_search->actions().front()->setIcon(glyphIcon(kSearchGlyph, scheme.inkMuted, 20, devicePixelRatioF()));
}

void LocationsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new theme: the icon is a picture in the old theme's ink.
    if (event->type() == QEvent::StyleChange)
        showSearchIcon();
}

// Works out the whole list from the current state and replaces the model's items. The references
// below point into the cells and settings; they are used only within this call, which never
// suspends.
void LocationsScreen::rebuild()
{
    AppContext &context = m_services.context;
    const L &l = m_services.language.catalogue();
    const SettingsController &settings = context.settings();
    const std::vector<ServerNode> &servers = context.servers().value();
    const QStringList &favourites = settings.favorites();
    const std::optional<PinnedPing> &pinned = context.pinnedPing().value();
    const bool pinging = context.pinging().value();
    const std::string &selectedId = context.selectedServer().value().id;

    // Counts the servers known, not the rows left after search and filter; the group headings
    // carry their own counts.
    m_count->setText(l.nodesAvailable(static_cast<int>(servers.size())));
    std::vector<LocationRow> rows = buildLocationRows(servers, m_search->text(), m_filter, favourites, l, &m_searchTexts);
    std::vector<LocationItem> items;
    items.reserve(rows.size());
    for (LocationRow &row : rows) {
        LocationItem item;
        switch (row.kind) {
        case LocationRow::Kind::header:
            item.detail = l.nodesAvailable(row.count);
            item.accessibleText = row.label + QStringLiteral(", ") + item.detail;
            break;
        case LocationRow::Kind::fastest:
            item.latency = shownLatency(row.server, pinned, pinging);
            item.title = l.smartFastest();
            item.detail = l.smartFastestHint();
            item.accessibleText = item.title + QStringLiteral(", ") + item.latency.text;
            break;
        case LocationRow::Kind::server: {
            const QString id = QString::fromStdString(row.server.id);
            item.latency = shownLatency(row.server, pinned, pinging);
            item.favourite = favourites.contains(id);
            // With no server selected the id is empty, and the first test keeps it from matching
            // anything.
            item.selected = !selectedId.empty() && row.server.id == selectedId;
            if (row.server.tags.contains(ServerTag::premium))
                item.detail = l.premiumTag();
            item.accessibleText = QString::fromStdString(row.server.name) + QStringLiteral(", ") + item.latency.text;
            break;
        }
        }
        // The row is moved away last, since the cases above still read from it.
        item.row = std::move(row);
        items.push_back(std::move(item));
    }

    // A new order loses the current row; keep the keyboard on the same server when it is still listed.
    std::string currentId;
    // Kind and id are copied out before setItems replaces the items they come from.
    LocationRow::Kind currentKind = LocationRow::Kind::header;
    const QModelIndex current = m_list->currentIndex();
    if (current.isValid()) {
        currentKind = m_model->item(current.row()).row.kind;
        currentId = m_model->item(current.row()).row.server.id;
    }
    const bool empty = items.empty();
    m_model->setItems(std::move(items));
    if (!currentId.empty() && !m_list->currentIndex().isValid()) {
        // The card carries a server id too, so the id alone cannot tell whether the keyboard was
        // on the card or on that server's row. The card goes back to row 0 if it is still there,
        // even when it now stands for another server; a server row is looked up by id. A negative
        // row means it is no longer listed, and the list is left without a current row.
        const int row = currentKind == LocationRow::Kind::fastest
                            ? (m_model->rowCount() > 0 &&
                                       m_model->item(0).row.kind == LocationRow::Kind::fastest
                                   ? 0
                                   : -1)
                            : m_model->rowOfServer(currentId);
        // NoUpdate moves the current row and leaves the selection untouched.
        if (row >= 0)
            m_list->selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::NoUpdate);
    }
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
}

// Stores the choice and returns to the home page. The settings may report a change during either
// wait, which rebuilds the list and replaces the items, so the kind and id are copied before the
// first co_await and the item reference is not used after it.
QCoro::Task<> LocationsScreen::choose(int row)
{
    // A second click while the first choice is still being stored is ignored, as is a row number
    // the list no longer has.
    if (m_choosing || row < 0 || row >= m_model->rowCount())
        co_return;
    const LocationItem &item = m_model->item(row);
    if (item.row.kind == LocationRow::Kind::header || item.row.server.id.empty())
        co_return;
    m_choosing = true;
    // Choosing the card hands the choice to smart routing; choosing a row takes it back.
    const bool smart = item.row.kind == LocationRow::Kind::fastest;
    const QString id = QString::fromStdString(item.row.server.id);
    SettingsController &settings = m_services.context.settings();
    // The settings and the router are fetched through the page now, because the page may be
    // destroyed during a wait; the code between the waits uses only these locals.
    Router &router = m_services.router;
    QPointer<LocationsScreen> self(this);
    try {
        co_await settings.setAutoSelect(smart);
        co_await settings.setSelectedServerId(id);
    } catch (...) {
        // Not stored; the choice still holds for this run.
    }
    // If the page has gone there is no flag to reset, and the user is not taken to another page.
    if (!self)
        co_return;
    // Reached after a failed write too, so an error neither blocks later choices nor keeps the
    // user here.
    m_choosing = false;
    router.go(Route::home);
}

// Changes only the settings; the star is redrawn when they report the change and rebuild runs.
// Nothing of the page is touched after the wait, so unlike choose it needs no check that the page
// still exists.
QCoro::Task<> LocationsScreen::toggleFavourite(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        co_return;
    const QString id = QString::fromStdString(m_model->item(row).row.server.id);
    if (id.isEmpty())
        co_return;
    try {
        co_await m_services.context.settings().toggleFavorite(id);
    } catch (...) {
        // Not stored; the list shows what the settings hold.
    }
}

} // namespace zarn
