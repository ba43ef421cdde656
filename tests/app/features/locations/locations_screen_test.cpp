// The locations screen in the whole application over the real state and the local backend: search,
// filters, the fastest card, groups and favourites, latencies of unmeasured servers, choosing a
// row or the card, the keyboard, and the fleet ping it asks for after its first frame.
#include "frame_harness.h"
#include "run_task.h"

#include "app/features/locations/location_list_model.h"
#include "app/features/locations/location_list_view.h"
#include "app/features/locations/location_row_delegate.h"
#include "app/features/locations/locations_screen.h"
#include "app/features/splash/splash_gate.h"
#include "app/foundation/language_cell.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace zarn {
namespace {

using test::FrameHarness;

// Runs the locations screen inside a full application and checks what a user would find there.
// Each test builds its own harness and calls ready(), which signs up, waits out the splash and the
// fleet ping and opens the locations route; only then is the page fetched here, since the cast
// gives null on another page. The tests act through mouse, keys, chips or direct writes to the
// context, and read the result from the model, the settings and the router. The page has to be
// fetched again after a route change, because returning builds its state afresh.
LocationsScreen *locationsOf(FrameHarness &h)
{
    return qobject_cast<LocationsScreen *>(h.app().routedView().page());
}

// Takes the catalogue from the running application, so an expected label is compared with the
// wording in use there and not with a fixed English text.
const L &l(FrameHarness &h)
{
    return h.app().language().catalogue();
}

// Brings the application to a quiet state with the locations page open, each step resting on the
// one before. Pings still arriving during a test could reorder rows between finding one and
// clicking it, so both fleet rounds are waited for. The error pointer is written without a check
// and must not be null.
bool ready(FrameHarness &h, const QString &email, QString *error)
{
    if (!h.start(error))
        return false;
    if (!h.signUp(email) || !h.waitForCatalogue()) {
        *error = QStringLiteral("could not sign in");
        return false;
    }
    // The fleet job may not exist yet when the wait begins, so the pointer is tested before its
    // done flag.
    if (!QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 30000)) {
        *error = QStringLiteral("the application did not settle");
        return false;
    }
    // Nothing waits between go() and the check below, so the page has to be in place when go()
    // returns.
    h.app().router().go(Route::locations);
    if (!locationsOf(h)) {
        *error = QStringLiteral("no locations screen");
        return false;
    }
    // Its own fleet round (asked for after the first frame) is over too.
    return QTest::qWaitFor(
        [&] { return locationsOf(h)->fleetPingAsked() && h.context().fleetJob->done && !h.context().pinging().value(); },
        30000);
}

// The list as text: "*" the card, "#Label" a heading, else the server's id.
QStringList rowsOf(LocationsScreen *screen)
{
    QStringList out;
    // Items are taken in model order, one text for each, so an index in the result is also the row
    // number in the list: at(0) is the card when it is shown.
    for (const LocationItem &item : screen->model()->items()) {
        switch (item.row.kind) {
        case LocationRow::Kind::fastest:
            out << QStringLiteral("*") + QString::fromStdString(item.row.server.id);
            break;
        case LocationRow::Kind::header:
            out << QStringLiteral("#") + item.row.label;
            break;
        case LocationRow::Kind::server:
            out << QString::fromStdString(item.row.server.id);
            break;
        }
    }
    return out;
}

// Finds the first plain row of a server. The card is passed over even when it carries the same id,
// and for a favourite the copy under the saved heading is met before the one in its region. The
// pointer leads into the model's items, so it must not be kept across a rebuild; it is null when
// the server is not listed.
const LocationItem *serverItem(LocationsScreen *screen, const std::string &id)
{
    for (const LocationItem &item : screen->model()->items())
        if (item.row.kind == LocationRow::Kind::server && item.row.server.id == id)
            return &item;
    return nullptr;
}

// Gives a click point in viewport coordinates, 60 pixels left of the row's middle. A row outside
// the visible part has its rectangle outside the viewport too, so callers scroll to it first.
QPoint centreOf(LocationListView *list, int row)
{
    return list->visualRect(list->model()->index(row, 0)).center() - QPoint(60, 0);
}

} // namespace

// Qt Test runs each private slot as a test of its own. As each builds a new harness and signs up
// under a different address, no test relies on what another left behind.
class LocationsScreenTest : public QObject {
    Q_OBJECT

private slots:
    void searchMatchesCountryCodesAndHidesTheCard()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("search@zarn.test"), &error), qPrintable(error));
        LocationsScreen *screen = locationsOf(h);
        // The starting point matters: unless the card is there now, its absence after typing would
        // prove nothing.
        QVERIFY(rowsOf(screen).front().startsWith(QLatin1Char('*')));
        // The field has the keyboard as soon as the page opens.
        QWidget &window = h.container();
        // A widget reports focus only in the active window, so activation is requested and awaited
        // before the field is checked.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(screen->searchField()->hasFocus());

        QTest::keyClicks(screen->searchField(), QStringLiteral("jp"));
        // "Tokyo" holds no "jp": it is found by its country code.
        QCOMPARE(rowsOf(screen), QStringList({QStringLiteral("#") + l(h).regionAsia(), QStringLiteral("jp-tokyo")}));
        // The x is added to the text already typed, which makes the query "jpx". That matches no
        // name and no code, so the message takes the place of the list.
        QTest::keyClicks(screen->searchField(), QStringLiteral("x"));
        QVERIFY(screen->model()->items().empty());
        QVERIFY(screen->emptyMessage()->isVisible());
        QCOMPARE(screen->emptyMessage()->text(), l(h).noLiveLocations());
        QVERIFY(!screen->list()->isVisible());

        // Escape clears the search and brings everything back.
        QTest::keyClick(screen->searchField(), Qt::Key_Escape);
        QCOMPARE(screen->query(), QString());
        QVERIFY(rowsOf(screen).front().startsWith(QLatin1Char('*')));
        QVERIFY(screen->list()->isVisible());
    }

    void filtersNarrowTheListAndHideTheCard()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("filters@zarn.test"), &error), qPrintable(error));
        LocationsScreen *screen = locationsOf(h);
        // No server of the catalogue is tagged for streaming.
        screen->filterChip(LocationFilter::streaming)->click();
        QVERIFY(screen->emptyMessage()->isVisible());
        QCOMPARE(screen->emptyMessage()->text(), l(h).noLiveLocations());

        // Goes straight from one filter to another: choosing premium has to release the previous
        // chip, as the chips exclude one another.
        screen->filterChip(LocationFilter::premium)->click();
        QVERIFY(screen->filterChip(LocationFilter::premium)->isChecked());
        QVERIFY(!screen->filterChip(LocationFilter::all)->isChecked());
        const QStringList rows = rowsOf(screen);
        // An empty list would let the loop below pass without checking anything.
        QVERIFY(!rows.isEmpty());
        QVERIFY(!rows.front().startsWith(QLatin1Char('*')));
        for (const LocationItem &item : screen->model()->items()) {
            if (item.row.kind == LocationRow::Kind::server) {
                QVERIFY(item.row.server.tags.contains(ServerTag::premium));
                QCOMPARE(item.detail, l(h).premiumTag());
            }
        }
        screen->filterChip(LocationFilter::all)->click();
        QVERIFY(rowsOf(screen).front().startsWith(QLatin1Char('*')));
    }

    void favouritesAreListedUnderSavedAndTheirRegion()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("saved@zarn.test"), &error), qPrintable(error));
        LocationsScreen *screen = locationsOf(h);
        LocationListView *list = screen->list();
        const QString saved = QStringLiteral("#") + l(h).savedRoutes();
        // Proves the group is absent for a new account, so that finding it later is the effect of
        // the star.
        QVERIFY(!rowsOf(screen).contains(saved));
        // Row 0 belongs to the card, so a server's own row has to lie below it.
        const int row = screen->model()->rowOfServer("uk-london");
        QVERIFY(row > 0);
        // The star's place is worked out from the row's rectangle, which is inside the viewport
        // only once the row has been scrolled into view.
        list->scrollTo(list->model()->index(row, 0));
        const QPoint star = LocationRowDelegate::starRect(list->visualRect(list->model()->index(row, 0))).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, star);
        // The favourite may be stored after the click has returned, so the check is repeated until
        // it holds.
        QTRY_VERIFY(h.context().settings().isFavorite(QStringLiteral("uk-london")));
        // The star does not choose the row.
        QCOMPARE(h.app().router().location(), QStringLiteral("/locations"));
        const QStringList rows = rowsOf(screen);
        QCOMPARE(rows.at(1), saved); // right after the card
        QCOMPARE(rows.at(2), QStringLiteral("uk-london"));
        // Once under the saved heading and once in its region. The card could not add to the
        // count, since its text begins with a star.
        QCOMPARE(rows.count(QStringLiteral("uk-london")), 2);
        // The last occurrence is the copy in the region, which has to follow the Europe heading;
        // the first is the one under the saved heading.
        QVERIFY(rows.indexOf(QStringLiteral("#") + l(h).regionEurope()) <
                rows.lastIndexOf(QStringLiteral("uk-london")));
        QVERIFY(serverItem(screen, "uk-london")->favourite);

        // Un-starring the last favourite takes the group away.
        QVERIFY(succeeds(h.context().settings().toggleFavorite(QStringLiteral("uk-london"))));
        QVERIFY(!rowsOf(screen).contains(saved));
    }

    void unmeasuredServersComeLast()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("sorted@zarn.test"), &error), qPrintable(error));
        AppContext &context = h.context();
        LocationsScreen *screen = locationsOf(h);
        // Replaces the whole map, so a server not named here has no measurement, whatever the
        // earlier fleet round found.
        context.pingMap().set(PingMap{{"de-frankfurt", 150}, {"jp-tokyo", 62}, {"us-newyork", 240}});
        // Headings are left out but the card is kept, so the first entry is the card's server,
        // followed by the rows in list order.
        QStringList servers;
        for (const LocationItem &item : screen->model()->items())
            if (item.row.kind != LocationRow::Kind::header)
                servers << QString::fromStdString(item.row.server.id);
        // The card stands for the fastest; Tokyo's region comes first.
        QCOMPARE(servers.front(), QStringLiteral("jp-tokyo"));
        // With no favourites the heading after the card is a region's. Regions follow their
        // quickest server, and Tokyo's 62 is below Frankfurt's 150 and New York's 240.
        QCOMPARE(rowsOf(screen).at(1), QStringLiteral("#") + l(h).regionAsia());
        const LocationItem *tokyo = serverItem(screen, "jp-tokyo");
        QCOMPARE(tokyo->latency.text, QStringLiteral("62 ms"));
        QCOMPARE(tokyo->accessibleText, QStringLiteral("Tokyo, 62 ms"));
        const LocationItem *paris = serverItem(screen, "fr-paris");
        QCOMPARE(paris->latency.text, QStringLiteral("\u2014"));
        QCOMPARE(litPingBars(paris->latency.ms), 0);
        // Within Europe, Frankfurt (measured) precedes Paris (not).
        const QStringList rows = rowsOf(screen);
        QVERIFY(rows.indexOf(QStringLiteral("de-frankfurt")) < rows.indexOf(QStringLiteral("fr-paris")));
        // Across the whole sorted list the measured three lead.
        const QStringList order = [&] {
            QStringList o;
            for (const ServerNode &s : filterAndSort(context.servers().value(), QString(), LocationFilter::all))
                o << QString::fromStdString(s.id);
            return o;
        }();
        QCOMPARE(order.mid(0, 3), QStringList({"jp-tokyo", "de-frankfurt", "us-newyork"}));
        // While the fleet is pinged the unmeasured read "…".
        context.pinging().set(true);
        // Both rows are looked up again, because the pointers taken earlier may not outlast a
        // change of the list.
        QCOMPARE(serverItem(screen, "fr-paris")->latency.text, QStringLiteral("\u2026"));
        QCOMPARE(serverItem(screen, "jp-tokyo")->latency.text, QStringLiteral("62 ms"));
        context.pinging().set(false);
    }

    void choosingARowSelectsItAndGoesHome()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("choose@zarn.test"), &error), qPrintable(error));
        SettingsController &settings = h.context().settings();
        // Switched on first, so that finding it off at the end can only come from choosing a row.
        QVERIFY(succeeds(settings.setAutoSelect(true)));
        LocationsScreen *screen = locationsOf(h);
        LocationListView *list = screen->list();
        const int row = screen->model()->rowOfServer("sg-singapore");
        list->scrollTo(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centreOf(list, row));
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/home"));
        // A missing selection becomes an empty string, which fails the comparison without reading
        // an empty optional.
        QCOMPARE(settings.selectedServerId().value_or(QString()), QStringLiteral("sg-singapore"));
        QVERIFY(!settings.autoSelect()); // the user's pick turns smart routing off

        // The card hands the choice back to smart routing.
        h.app().router().go(Route::locations);
        // The earlier pointer belonged to the page that was left, so the page is fetched again
        // before its rows are read.
        screen = locationsOf(h);
        QVERIFY(serverItem(screen, "sg-singapore")->selected);
        const LocationItem card = screen->model()->item(0); // a copy: choosing it rebuilds the list
        QCOMPARE(card.row.kind, LocationRow::Kind::fastest);
        QCOMPARE(card.title, l(h).smartFastest());
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, centreOf(screen->list(), 0));
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/home"));
        QVERIFY(settings.autoSelect());
        // Smart routing still records a concrete server: the one the card showed when it was
        // clicked.
        QCOMPARE(settings.selectedServerId().value_or(QString()), QString::fromStdString(card.row.server.id));
    }

    void theKeyboardReachesRowsAndStars()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("keys@zarn.test"), &error), qPrintable(error));
        LocationsScreen *screen = locationsOf(h);
        QWidget &window = h.container();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(screen->searchField()->hasFocus());
        // Tab: the field, the chips (one stop, like radio buttons: arrows move the choice), the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), screen->filterChip(LocationFilter::all));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(screen->filter(), LocationFilter::lowLatency);
        // Going back to All is needed for the rest of the test: the card is shown only without a
        // filter, and the row numbers below count it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QCOMPARE(screen->filter(), LocationFilter::all);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        LocationListView *list = screen->list();
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), 0); // the card
        QVERIFY(QAccessible::queryAccessibleInterface(list));
        // The accessible text joins its parts with commas, so only the part before the first one
        // is compared with the title.
        QCOMPARE(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().section(QStringLiteral(", "), 0, 0),
                 l(h).smartFastest());
        // Down skips the heading.
        QTest::keyClick(list, Qt::Key_Down);
        const int first = list->currentIndex().row();
        QCOMPARE(screen->model()->item(first).row.kind, LocationRow::Kind::server);
        // Row 0 is the card, row 1 a heading, so one press of Down lands on row 2.
        QCOMPARE(first, 2);
        // The id is kept because row numbers shift: starring inserts the saved heading and a
        // second copy of the server above its region.
        const QString id = QString::fromStdString(screen->model()->item(first).row.server.id);
        // Right goes to the star; Space toggles the favourite without leaving.
        QTest::keyClick(list, Qt::Key_Right);
        QVERIFY(list->isStarFocused());
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(h.context().settings().isFavorite(id));
        QCOMPARE(h.app().router().location(), QStringLiteral("/locations"));
        // The list re-grouped; the keyboard stayed on the same server.
        QCOMPARE(QString::fromStdString(screen->model()->item(list->currentIndex().row()).row.server.id), id);
        // Left, Enter: the row is chosen.
        QTest::keyClick(list, Qt::Key_Left);
        QVERIFY(!list->isStarFocused());
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/home"));
        QCOMPARE(h.context().settings().selectedServerId().value_or(QString()), id);
    }

    void leavingAndReturningStartsAfresh()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("fresh@zarn.test"), &error), qPrintable(error));
        LocationsScreen *screen = locationsOf(h);
        QVERIFY(screen->fleetPingAsked());
        // Leaves both a query and a filter behind, so that each has something to lose when the
        // page is left.
        screen->searchField()->setText(QStringLiteral("to"));
        screen->filterChip(LocationFilter::gaming)->click();
        h.app().router().go(Route::home);
        h.app().router().go(Route::locations);
        screen = locationsOf(h);
        QCOMPARE(screen->query(), QString());
        QCOMPARE(screen->filter(), LocationFilter::all);
        QVERIFY(screen->filterChip(LocationFilter::all)->isChecked());
        // Chinese names the chips, the headings and the empty message; "Global" stays as it is.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("zh"))));
        const L &zh = lookupL(QStringLiteral("zh"));
        QCOMPARE(screen->filterChip(LocationFilter::lowLatency)->text(), zh.filterLowLatency());
        QCOMPARE(screen->searchField()->placeholderText(), zh.searchLocations());
        QVERIFY(rowsOf(screen).contains(QStringLiteral("#") + zh.regionAsia()));
        QVERIFY(rowsOf(screen).contains(QStringLiteral("#Global")));
    }
};

} // namespace zarn

QTEST_MAIN(zarn::LocationsScreenTest)
#include "locations_screen_test.moc"
