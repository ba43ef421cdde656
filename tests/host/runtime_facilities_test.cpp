// The window and tray facilities the host gives the application, over real (offscreen) Qt widgets.
#include "host/runtime_tray.h"
#include "host/runtime_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using zarn::app::TrayMenuItem;
using zarn::host::RuntimeTray;
using zarn::host::RuntimeWindow;

// Tests the window and tray wrappers by calling them and then looking at the Qt objects they
// drive: the widget, the menu actions and the tray icon. Signal spies count what the wrappers
// report back, since a missing report and a doubled one are both errors. Window calls made before
// finishStartup are only remembered, so most window tests call it first and then check effects
// that are immediate.
class RuntimeFacilitiesTest : public QObject {
    Q_OBJECT

private slots:
    void firstShowFollowsTheLastWish_data();
    void firstShowFollowsTheLastWish();
    void closeGuardTurnsClosesIntoRequests();
    void destroyClosesDespiteTheGuard();
    void maximisedChangesAreReportedFromAnySource();
    void framelessKeepsTheWindowShown();
    void centersOnThePrimaryScreen();
    void trayMenuReportsItemIds();
    void trayReportsOnlyLeftClicks();
};

// Each row lists calls made before startup ends and the state expected afterwards. Only the last
// call counts: "minimise, show" ends shown and not minimised.
void RuntimeFacilitiesTest::firstShowFollowsTheLastWish_data()
{
    QTest::addColumn<QStringList>("wishes");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimised");
    QTest::newRow("no wish: shown") << QStringList{} << true << false;
    QTest::newRow("hide: starts in the tray") << QStringList{"hide"} << false << false;
    QTest::newRow("hide then show") << QStringList{"hide", "show"} << true << false;
    QTest::newRow("show then hide") << QStringList{"show", "hide"} << false << false;
    // Qt counts a minimised window as visible, hence true in both columns.
    QTest::newRow("minimise: starts on the task bar") << QStringList{"minimise"} << true << true;
    QTest::newRow("minimise then show") << QStringList{"minimise", "show"} << true << false;
    QTest::newRow("minimise then hide") << QStringList{"minimise", "hide"} << false << false;
}

void RuntimeFacilitiesTest::firstShowFollowsTheLastWish()
{
    QFETCH(QStringList, wishes);
    QFETCH(bool, visible);
    QFETCH(bool, minimised);
    QWidget widget;
    RuntimeWindow window(widget);
    for (const QString &wish : wishes) {
        if (wish == "show")
            window.show();
        else if (wish == "minimise")
            window.minimise();
        else
            window.hide();
        QVERIFY2(!widget.isVisible(), "nothing shows before the content is ready");
    }
    // The point at which the remembered wish is applied, or the window simply shown if there was
    // none.
    window.finishStartup();
    QCOMPARE(widget.isVisible(), visible);
    QCOMPARE(widget.isMinimized(), minimised);

    // From then on the calls act at once.
    window.hide();
    QVERIFY(!widget.isVisible());
    window.show();
    QVERIFY(widget.isVisible());
}

void RuntimeFacilitiesTest::closeGuardTurnsClosesIntoRequests()
{
    QWidget widget;
    RuntimeWindow window(widget);
    window.finishStartup();
    QSignalSpy requests(&window, &RuntimeWindow::closeRequested);

    window.setPreventClose(true);
    QVERIFY(!window.close());
    // Goes past the wrapper straight to the widget, so the guard has to sit in the widget's close
    // handling and not just in RuntimeWindow::close.
    QVERIFY(!widget.close()); // a close from the system takes the same way
    QCOMPARE(requests.count(), 2);
    QVERIFY(widget.isVisible());

    window.setPreventClose(false);
    QVERIFY(window.close());
    QVERIFY(!widget.isVisible());
    // Still the two from before: a close that is allowed through raises no request.
    QCOMPARE(requests.count(), 2);
}

void RuntimeFacilitiesTest::destroyClosesDespiteTheGuard()
{
    QWidget widget;
    RuntimeWindow window(widget);
    window.finishStartup();
    window.setPreventClose(true);
    QSignalSpy requests(&window, &RuntimeWindow::closeRequested);

    window.destroy();
    QVERIFY(!widget.isVisible());
    // Asking again here would let the application refuse its own exit, so destroy must not raise a
    // request.
    QCOMPARE(requests.count(), 0);
}

void RuntimeFacilitiesTest::maximisedChangesAreReportedFromAnySource()
{
    QWidget widget;
    RuntimeWindow window(widget);
    window.finishStartup();
    QSignalSpy changes(&window, &RuntimeWindow::maximisedChanged);

    window.maximise();
    QVERIFY(window.isMaximised());
    // Changes the widget behind the wrapper's back, so the wrapper has to follow the widget's real
    // state rather than its own calls.
    widget.showNormal(); // e.g. a system shortcut
    QVERIFY(!window.isMaximised());
    window.minimise(); // not a change of the maximised state
    window.restore();

    // One report for maximise and one for showNormal; minimising and restoring add none.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
}

void RuntimeFacilitiesTest::framelessKeepsTheWindowShown()
{
    QWidget widget;
    RuntimeWindow window(widget);
    window.finishStartup();
    window.setFrameless(true);
    QVERIFY(widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Changing the window flags of a shown widget makes Qt hide it, so the wrapper has to show it
    // again each time.
    QVERIFY(widget.isVisible());
    window.setFrameless(false);
    QVERIFY(!widget.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(widget.isVisible());
}

void RuntimeFacilitiesTest::centersOnThePrimaryScreen()
{
    QWidget widget;
    RuntimeWindow window(widget);
    window.setMinimumSize(QSize(420, 640));
    // Smaller than the minimum in both directions, so 300 by 300 must come out as 420 by 640.
    window.resize(QSize(300, 300)); // held at the minimum
    window.center();
    QCOMPARE(widget.size(), QSize(420, 640));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The centre of an integer rectangle is rounded, so one pixel of difference is allowed on each
    // axis.
    QVERIFY(qAbs(widget.frameGeometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(widget.frameGeometry().center().y() - screen.center().y()) <= 1);
}

void RuntimeFacilitiesTest::trayMenuReportsItemIds()
{
    RuntimeTray tray;
    QSignalSpy clicks(&tray, &RuntimeTray::menuItemClicked);
    // The items cover a disabled entry, a separator without id or text, entries that rely on the
    // default fields, and a ticked check entry.
    const QList<TrayMenuItem> items{
        {"status", "Not connected", TrayMenuItem::Kind::Action, false},
        {{}, {}, TrayMenuItem::Kind::Separator},
        {"toggle", "Connect"},
        {"killSwitch", "Kill switch", TrayMenuItem::Kind::Check, true, true},
        {"quit", "Quit Zarn VPN"},
    };
    // Set twice: a rebuilt menu must not report a click twice.
    tray.setMenu(items);
    tray.setMenu(items);

    const QList<QAction *> actions = tray.menu().actions();
    // The separator counts as an action, so five items give five actions even after the menu was
    // set twice.
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions[0]->text(), "Not connected");
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[1]->isSeparator());
    QVERIFY(actions[2]->isEnabled());
    QVERIFY(!actions[2]->isCheckable());
    QVERIFY(actions[3]->isCheckable() && actions[3]->isChecked());

    // Triggered in another order than the menu shows, so the ids must come from the items
    // themselves and not from their sequence.
    actions[4]->trigger();
    actions[2]->trigger();
    QCOMPARE(clicks.count(), 2);
    QCOMPARE(clicks.at(0).at(0).toString(), "quit");
    QCOMPARE(clicks.at(1).at(0).toString(), "toggle");
}

void RuntimeFacilitiesTest::trayReportsOnlyLeftClicks()
{
    RuntimeTray tray;
    QSignalSpy clicks(&tray, &RuntimeTray::clicked);
    // The icon's signal is emitted by hand, because an offscreen run has no real tray to click on.
    emit tray.icon().activated(QSystemTrayIcon::Context); // the menu opens by itself
    emit tray.icon().activated(QSystemTrayIcon::Trigger);
    QCOMPARE(clicks.count(), 1);
}

// Creates the application object that widgets need and runs the slots above. The moc output is
// included because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(RuntimeFacilitiesTest)
#include "runtime_facilities_test.moc"
