// The application's frame as a user meets it, over the real state, the local backend and (where a
// tunnel is needed) the real supervisor with the stand-in core: window set-up, redirects, language
// and theme, the shell's two layouts, the title bar and resize border, the tray and the quit flow,
// and what the desktop hears of the tunnel.
#include "frame_harness.h"
#include "run_task.h"

#include "app/core/prefs/preference_store.h"
#include "app/core/settings/settings_controller.h"
#include "app/core/state/config_cache.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/features/shell/bottom_nav.h"
#include "app/features/shell/desktop_shell.h"
#include "app/features/shell/narrow_header.h"
#include "app/features/shell/sidebar.h"
#include "app/features/shell/status_indicator.h"
#include "app/features/splash/splash_gate.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/quit_hook.h"
#include "app/frame/resize_border.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"
#include "app/foundation/zarn_scheme.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/window/window_title_bar.h"
#include "platform/platform.h"
#include "raw_http_server.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QPushButton>
#include <QLabel>
#include <QStyle>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace zarn {
namespace {

using test::FrameHarness;

QPushButton *buttonLabelled(QWidget *root, const QString &label)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == label && button->isVisible())
            return button;
    }
    return nullptr;
}

VpnPhase phaseOf(AppContext &context)
{
    const auto &status = context.vpnStatus().value();
    return status ? status->phase : VpnPhase::disconnected;
}

QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

class FrameAppTest : public QObject {
    Q_OBJECT

private slots:
    void windowIsPreparedAndSignedOutUsersSignIn()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QCOMPARE(h.window.title, QStringLiteral("Zarn VPN"));
        QVERIFY(h.window.frameless);
        QCOMPARE(h.window.minimumSize, QSize(420, 640));
        QCOMPARE(h.window.size, QSize(1040, 720));
        QVERIFY(h.window.centred);
        QCOMPARE(h.window.background, QColor(0x07, 0x09, 0x0D));
        QVERIFY(h.window.visible);
        QVERIFY(h.window.focusCount >= 1);
        QVERIFY(h.window.prevent);
        // The tray is up once the first frame is drawn, with the plain tooltip and the menu of a
        // stopped tunnel.
        QTRY_VERIFY(h.tray.shown);
        QCOMPARE(h.tray.toolTip, QStringLiteral("Zarn VPN"));
        QCOMPARE(h.tray.labels(), QStringList({QStringLiteral("Not connected"), QStringLiteral("---"),
                                               QStringLiteral("Connect"), QStringLiteral("Open Zarn"),
                                               QStringLiteral("---"), QStringLiteral("Quit Zarn VPN")}));
        // No session: the sign-in screen fills the window, without the shell.
        QCOMPARE(h.app().router().location(), QStringLiteral("/signin"));
        QVERIFY(!h.app().routedView().shell());
    }

    void startsInTheTrayWhenAsked()
    {
        FrameHarness h;
        {
            PreferenceStore store(h.preferencesFile());
            QVERIFY(succeeds(store.setBool(QStringLiteral("settings.startMinimized"), true)));
        }
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(!h.window.visible);
        QVERIFY(!h.window.calls.contains(QStringLiteral("show")));
        // No first frame to hurry: the page is there at once.
        QVERIFY(h.app().routedView().page());
        QVERIFY(h.tray.shown);
        // A left click on the icon, or its menu's "Open Zarn", brings the window.
        h.tray.click();
        QVERIFY(h.window.visible);
        QCOMPARE(h.window.calls.mid(h.window.calls.size() - 2),
                 QStringList({QStringLiteral("show"), QStringLiteral("focus")}));
        h.window.hide();
        h.tray.choose(QStringLiteral("show"));
        QVERIFY(h.window.visible);
    }

    void startsOnTheTaskBarWhereThereIsNoTray()
    {
        FrameHarness h;
        h.tray.available = false;
        {
            PreferenceStore store(h.preferencesFile());
            QVERIFY(succeeds(store.setBool(QStringLiteral("settings.startMinimized"), true)));
        }
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        // Shown, minimised: the task bar is the way to it, since no icon will be.
        QVERIFY(h.window.minimised);
        QVERIFY(h.window.visible);
        QVERIFY(!h.window.calls.contains(QStringLiteral("hide")));
        QVERIFY(h.app().routedView().page());
        // Closing it asks to quit, as everywhere: it never hides where nothing could bring it back.
        h.container().show();
        QVERIFY(!h.window.close());
        QTRY_VERIFY(h.app().trayIntegration().confirming());
        QVERIFY(h.window.visible);
        QVERIFY(!h.window.calls.contains(QStringLiteral("hide")));
    }

    void redirectsFollowEverySignInStep()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        Router &router = h.app().router();
        AuthController &auth = h.context().auth();
        QCOMPARE(router.location(), QStringLiteral("/signin"));
        router.go(Route::home);
        QCOMPARE(router.location(), QStringLiteral("/signin"));

        QVERIFY(runTask(auth.requestCode(QStringLiteral("frame@zarn.test"))).value.value_or(false));
        QCOMPARE(router.location(), QStringLiteral("/verify"));
        router.go(Route::home); // held on the step's screen
        QCOMPARE(router.location(), QStringLiteral("/verify"));
        QVERIFY(runTask(auth.verifyCode(*auth.devCode())).value.value_or(false));
        QCOMPARE(router.location(), QStringLiteral("/setup"));
        QVERIFY(runTask(auth.setCredentials(QStringLiteral("frame"), QStringLiteral("password-1")))
                    .value.value_or(false));
        // Signed in: off the sign-in screens to home, inside the shell, with no screen navigating.
        QCOMPARE(router.location(), QStringLiteral("/home"));
        QVERIFY(h.app().routedView().shell());
        QCOMPARE(h.app().routedView().shell()->page(), h.app().routedView().page());

        router.go(Route::settings);
        QCOMPARE(router.location(), QStringLiteral("/settings"));
        QVERIFY(succeeds(auth.signOut()));
        QCOMPARE(router.location(), QStringLiteral("/signin"));
        QVERIFY(!h.app().routedView().shell());

        // The reset flow holds the user on its own screen until the new password is in.
        QVERIFY(runTask(auth.requestReset(QStringLiteral("frame@zarn.test"))).value.value_or(false));
        QCOMPARE(router.location(), QStringLiteral("/verify"));
        QVERIFY(runTask(auth.verifyCode(*auth.devCode())).value.value_or(false));
        QCOMPARE(router.location(), QStringLiteral("/reset-password"));
        QVERIFY(runTask(auth.completeReset(QStringLiteral("password-2"))).value.value_or(false));
        QCOMPARE(router.location(), QStringLiteral("/home"));
    }

    void languageAndThemeChangeAtOnce()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("looks@zarn.test")));
        DesktopShell *shell = h.app().routedView().shell();
        QVERIFY(shell);
        SettingsController &settings = h.context().settings();
        const QString englishConnect = h.app().language().catalogue().navHome();
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("en"))));
        QCOMPARE(shell->sidebar()->tiles().front()->text(), englishConnect);

        // A message on show is written again in the new language.
        OverlayLayer &overlay = h.app().overlay();
        overlay.showMessage(h.app().language().phrase(&L::networkError));
        QCOMPARE(overlay.currentMessage(), h.app().language().catalogue().networkError());

        QVERIFY(succeeds(settings.setLocale(QStringLiteral("zh"))));
        const L &zh = lookupL(QStringLiteral("zh"));
        QCOMPARE(overlay.currentMessage(), zh.networkError());
        auto *bar = h.app().findChild<QLabel *>(QStringLiteral("SnackBar"));
        QVERIFY(bar);
        QCOMPARE(bar->accessibleDescription(), zh.messageRole());
        QCOMPARE(bar->accessibleName(), zh.networkError());
        QCOMPARE(shell->sidebar()->tiles().front()->text(), zh.navHome());
        QCOMPARE(shell->statusIndicator()->text(), zh.statusBarOff());
        QCOMPARE(shell->bottomNav()->items().at(3)->text(), zh.navSettings());
        QCOMPARE(accessibleName(shell->sidebar()->tiles().at(1)), zh.navLocations());
        // Qt's own texts (a field's context menu) follow, and go back with the language.
        const auto qtCopy = [] { return QCoreApplication::translate("QLineEdit", "&Copy"); };
        QVERIFY2(qtCopy() != QLatin1String("&Copy"), qPrintable(qtCopy()));
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("en"))));
        QCOMPARE(qtCopy(), QStringLiteral("&Copy"));

        // Dark by default; light on request; "system" follows the desktop while running.
        QVERIFY(ZarnScheme::of(shell).isDark);
        // A toned label of the shell (no sheet there) takes the new scheme's colour too.
        QLabel *version = nullptr;
        for (QLabel *label : shell->sidebar()->findChildren<QLabel *>())
            version = label->property("tone") == QStringLiteral("faint") ? label : version;
        QVERIFY(version);
        QCOMPARE(version->palette().color(QPalette::WindowText), ZarnScheme::dark().inkFaint);
        QVERIFY(succeeds(settings.setThemeMode(ThemeMode::light)));
        QVERIFY(!ZarnScheme::of(shell).isDark);
        QCOMPARE(version->palette().color(QPalette::WindowText), ZarnScheme::light().inkFaint);
        h.window.prefersDark = true;
        QVERIFY(succeeds(settings.setThemeMode(ThemeMode::system)));
        QVERIFY(ZarnScheme::of(shell).isDark);
        h.window.setSystemScheme(false);
        QVERIFY(!ZarnScheme::of(shell).isDark);
        h.window.setSystemScheme(std::nullopt); // a desktop that does not say: dark
        QVERIFY(ZarnScheme::of(shell).isDark);
    }

    // The style-sheet machinery costs memory and start-up time for every widget it styles: the
    // screen a signed-in user starts on, and the shell around it, are painted without it.
    void homeAndShellGoWithoutAStyleSheet()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("plain@zarn.test")));
        DesktopShell *shell = h.app().routedView().shell();
        QVERIFY(shell);
        const auto styled = [&] {
            QStringList names;
            for (QWidget *w : h.container().findChildren<QWidget *>()) {
                if (w->isVisible() && w->style()->inherits("QStyleSheetStyle"))
                    names << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
            }
            return names;
        };
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/home"));
        QVERIFY2(styled().isEmpty(), qPrintable(styled().join(u',')));
        // A screen of buttons and fields has it (so the check above can fail).
        h.app().router().go(Route::settings);
        QTRY_VERIFY(!styled().isEmpty());
    }

    void shellSwitchesLayoutAtNineHundred()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("layout@zarn.test")));
        DesktopShell *shell = h.app().routedView().shell();
        QVERIFY(shell);
        const int border = 0; // the root view fills the container
        h.container().resize(899 + border, 720);
        QTRY_VERIFY(!shell->isWide());
        QVERIFY(shell->bottomNav()->isVisible());
        QVERIFY(shell->header()->isVisible());
        QVERIFY(!shell->titleBar()->isVisible());
        QVERIFY(!shell->sidebar()->isVisible());
        h.container().resize(900 + border, 720);
        QTRY_VERIFY(shell->isWide());
        QVERIFY(shell->titleBar()->isVisible());
        QVERIFY(shell->sidebar()->isVisible());
        QVERIFY(!shell->bottomNav()->isVisible());
        // The page sits beside the sidebar, under the title bar.
        QCOMPARE(shell->page()->geometry().left(), Sidebar::kWidth + 1);
        QCOMPARE(shell->page()->geometry().top(), WindowTitleBar::kHeight);

        // The selected destination follows the location, in both layouts.
        Router &router = h.app().router();
        const struct {
            Route route;
            int index;
        } cases[] = {{Route::locations, 1}, {Route::account, 2}, {Route::settings, 3}, {Route::home, 0}};
        for (const auto &c : cases) {
            router.go(c.route);
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(shell->sidebar()->tiles().at(i)->isSelected(), i == c.index);
                QCOMPARE(shell->bottomNav()->items().at(i)->isSelected(), i == c.index);
                // A state a screen reader names in its own words, not an English description.
                QAccessibleInterface *tile = QAccessible::queryAccessibleInterface(shell->sidebar()->tiles().at(i));
                QCOMPARE(bool(tile->state().selected), i == c.index);
                QVERIFY(tile->text(QAccessible::Description).isEmpty());
            }
        }
        // Narrow: the header names the section; its account button leads where the Account item does.
        h.container().resize(600, 720);
        QTRY_VERIFY(!shell->isWide());
        router.go(Route::locations);
        QCOMPARE(shell->header()->sectionLabel(), h.app().language().catalogue().navLocations().toUpper());
        QTest::mouseClick(shell->header()->accountButton(), Qt::LeftButton);
        QCOMPARE(router.location(), QStringLiteral("/account"));
        QTest::mouseClick(shell->bottomNav()->items().at(0), Qt::LeftButton);
        QCOMPARE(router.location(), QStringLiteral("/home"));
        // Each navigation builds the page afresh.
        QWidget *homePage = h.app().routedView().page();
        router.go(Route::locations);
        router.go(Route::home);
        QVERIFY(h.app().routedView().page() != homePage);

        // A message stands above the floating navigation, in the narrow layout as in the wide one.
        OverlayLayer &overlay = h.app().overlay();
        overlay.showMessage(QStringLiteral("Copied"));
        auto *bar = h.app().findChild<QLabel *>(QStringLiteral("SnackBar"));
        QVERIFY(bar && bar->isVisible());
        QWidget *host = overlay.parentWidget();
        const int navTop = shell->bottomNav()->mapTo(host, QPoint(0, 0)).y();
        QVERIFY2(bar->geometry().bottom() < navTop,
                 qPrintable(QStringLiteral("%1 vs %2").arg(bar->geometry().bottom()).arg(navTop)));
        h.container().resize(1000, 720);
        QTRY_VERIFY(shell->isWide());
        QTRY_COMPARE(bar->geometry().bottom(), host->height() - 24 - 1);
    }

    void titleBarAndBorderDriveTheWindow()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("bar@zarn.test")));
        DesktopShell *shell = h.app().routedView().shell();
        WindowTitleBar *bar = shell->titleBar();
        QCOMPARE(bar->height(), 40);
        QCOMPARE(accessibleName(bar->minimiseButton()), QStringLiteral("Minimize"));
        QCOMPARE(accessibleName(bar->maximiseButton()), QStringLiteral("Maximize"));
        QCOMPARE(accessibleName(bar->closeButton()), QStringLiteral("Close"));

        QTest::mouseDClick(bar->dragArea(), Qt::LeftButton, {}, QPoint(200, 20));
        QVERIFY(h.window.maximised);
        QCOMPARE(bar->maximiseButton()->icon(), HoverButton::Icon::restore);
        QTest::mouseDClick(bar->dragArea(), Qt::LeftButton, {}, QPoint(200, 20));
        QVERIFY(!h.window.maximised);
        // A change from elsewhere (a system shortcut) shows on the button too.
        h.window.setMaximised(true);
        QCOMPARE(bar->maximiseButton()->icon(), HoverButton::Icon::restore);
        h.window.setMaximised(false);
        QCOMPARE(bar->maximiseButton()->icon(), HoverButton::Icon::maximise);
        QTest::mouseClick(bar->minimiseButton(), Qt::LeftButton);
        QVERIFY(h.window.minimised);
        // Press and move drags the window; a click alone does not.
        QTest::mousePress(bar->dragArea(), Qt::LeftButton, {}, QPoint(200, 20));
        QTest::mouseMove(bar->dragArea(), QPoint(230, 24));
        QTest::mouseRelease(bar->dragArea(), Qt::LeftButton, {}, QPoint(230, 24));
        QCOMPARE(h.window.dragCount, 1);

        // The close button's hover is red with a white cross; the others a faint wash.
        QCOMPARE(bar->closeButton()->backgroundColour(), QColor(Qt::transparent));
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(bar->closeButton(), &enter);
        QColor red(0xFF, 0x7A, 0x7F);
        red.setAlphaF(0.9f);
        QCOMPARE(bar->closeButton()->backgroundColour(), red);
        QCOMPARE(bar->closeButton()->iconColour(), QColor(Qt::white));
        QCoreApplication::sendEvent(bar->minimiseButton(), &enter);
        QCOMPARE(bar->minimiseButton()->backgroundColour().alpha(), 0x14);
        QCOMPARE(bar->minimiseButton()->iconColour(), QColor(0x95, 0x9D, 0xAA));

        // Every edge and corner resizes; the middle does not; a maximised window has no edges.
        ResizeBorder &border = h.app().resizeBorder();
        const int w = border.width();
        const int hgt = border.height();
        QCOMPARE(border.edgesAt(QPoint(2, 2)), Qt::TopEdge | Qt::LeftEdge);
        QCOMPARE(border.edgesAt(QPoint(w / 2, 3)), Qt::Edges(Qt::TopEdge));
        QCOMPARE(border.edgesAt(QPoint(w - 3, hgt / 2)), Qt::Edges(Qt::RightEdge));
        QCOMPARE(border.edgesAt(QPoint(w - 2, hgt - 2)), Qt::BottomEdge | Qt::RightEdge);
        QCOMPARE(border.edgesAt(QPoint(4, hgt - 2)), Qt::BottomEdge | Qt::LeftEdge);
        QCOMPARE(border.edgesAt(QPoint(w / 2, hgt / 2)), Qt::Edges());
        QWidget *corner = border.childAt(QPoint(w - 2, hgt - 2));
        QVERIFY(corner);
        QTest::mousePress(corner, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(h.window.resizes, QList<Qt::Edges>({Qt::BottomEdge | Qt::RightEdge}));
        h.window.setMaximised(true);
        QCOMPARE(border.edgesAt(QPoint(2, 2)), Qt::Edges());
        h.window.setMaximised(false);
    }

    void everyControlIsReachableWithTab()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("tab@zarn.test")));
        h.container().show();
        DesktopShell *shell = h.app().routedView().shell();
        QList<QWidget *> wanted{shell->titleBar()->minimiseButton(), shell->titleBar()->maximiseButton(),
                                shell->titleBar()->closeButton()};
        for (NavTile *tile : shell->sidebar()->tiles())
            wanted << tile;
        QSet<QWidget *> reached;
        QWidget *start = shell->sidebar()->tiles().front();
        QWidget *w = start;
        do {
            if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus))
                reached.insert(w);
            w = w->nextInFocusChain();
        } while (w && w != start);
        for (QWidget *control : wanted)
            QVERIFY2(reached.contains(control), qPrintable(accessibleName(control)));
    }

    void quitAsksOnceAndCancelLeavesTheTunnelUp()
    {
        if (!platform::isElevated())
            QSKIP("bringing a tunnel up starts a core, which needs root or CAP_NET_ADMIN");
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("cancel@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        QVERIFY(succeeds(startZarnTunnel(h.context())));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(h.context()), VpnPhase::connected, 15000);
        QCOMPARE(h.tray.label(QStringLiteral("status")),
                 QStringLiteral("Connected · ") +
                     QString::fromStdString(h.context().selectedServer().value().name));
        QCOMPARE(h.tray.label(QStringLiteral("toggle")), QStringLiteral("Disconnect"));

        // The system's close, the title bar's close and the tray's quit: one dialog for all three.
        h.window.close();
        OverlayLayer &overlay = h.app().overlay();
        QVERIFY(overlay.hasOpenPanel());
        auto *dialog = qobject_cast<AlertDialog *>(overlay.topPanel());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), h.app().language().catalogue().quitConfirmTitle());
        QTest::mouseClick(h.app().routedView().shell()->titleBar()->closeButton(), Qt::LeftButton);
        h.tray.choose(QStringLiteral("quit"));
        QCOMPARE(overlay.findChildren<OverlayPanel *>().size(), 1);
        QVERIFY(h.app().trayIntegration().confirming());

        QPushButton *cancel = buttonLabelled(dialog, h.app().language().catalogue().cancel());
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!overlay.hasOpenPanel());
        QVERIFY(!h.app().trayIntegration().confirming());
        QVERIFY(!h.app().trayIntegration().quitting());
        QVERIFY(!h.window.destroyed);
        QCOMPARE(phaseOf(h.context()), VpnPhase::connected);
        QCOMPARE(host::test::processesRunning(h.folders().core()).size(), std::size_t(1));
        QVERIFY(succeeds(stopZarnTunnel(h.context())));
    }

    void theTraysToggleConnectsAndDisconnectsAsTheUserWould()
    {
        if (!platform::isElevated())
            QSKIP("bringing a tunnel up starts a core, which needs root or CAP_NET_ADMIN");
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("toggle@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        AppContext &context = h.context();
        QTRY_COMPARE(h.tray.label(QStringLiteral("toggle")), QStringLiteral("Connect"));
        context.userStopped = true; // as after the user's own stop

        QList<VpnPhase> seen;
        connect(&context.vpnStatus(), &CellBase::changed, this, [&] { seen << phaseOf(context); });
        h.tray.choose(QStringLiteral("toggle"));
        QTRY_COMPARE(phaseOf(context), VpnPhase::connecting);
        // Chosen again while connecting: nothing (the menu still offers Connect).
        h.tray.choose(QStringLiteral("toggle"));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(context), VpnPhase::connected, 15000);
        QVERIFY(!context.userStopped); // the user wants the tunnel again
        QCOMPARE(seen.count(VpnPhase::connected), 1);
        QVERIFY(!seen.contains(VpnPhase::disconnected));
        QTRY_COMPARE(h.tray.label(QStringLiteral("toggle")), QStringLiteral("Disconnect"));

        // Disconnect: the user's stop, as from the home screen (no reconnect, the fleet measured again).
        h.tray.choose(QStringLiteral("toggle"));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(context), VpnPhase::disconnected, 15000);
        QVERIFY(context.userStopped);
        QTRY_COMPARE(h.tray.label(QStringLiteral("toggle")), QStringLiteral("Connect"));
        QTRY_VERIFY(host::test::processesRunning(h.folders().core()).empty());
    }

    void theDesktopHearsOnlyWhatTheWindowCannotShow()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("notices@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        AppContext &context = h.context();
        SettingsController &settings = context.settings();
        const L &en = lookupL(QStringLiteral("en"));
        QVERIFY(settings.notifications()); // on for a new profile
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("en"))));
        const QString name = QString::fromStdString(context.locationInUse().value().name);
        QVERIFY(!name.isEmpty());
        const auto publish = [&](VpnPhase phase, std::optional<VpnStage> stage = std::nullopt,
                                 std::optional<std::string> code = std::nullopt) {
            context.vpnStatus().set(VpnStatus{phase, stage, code});
        };
        const auto last = [&] { return std::pair(h.tray.notices.last().title, h.tray.notices.last().body); };

        // The window is not in front: up, drop and failure each reach the desktop.
        h.window.active = false;
        publish(VpnPhase::connecting, VpnStage::selecting);
        QVERIFY(h.tray.notices.isEmpty());
        publish(VpnPhase::connected);
        QCOMPARE(h.tray.notices.size(), 1);
        QCOMPARE(last(), std::pair(en.noticeConnected(name), en.noticeConnectedBody()));
        publish(VpnPhase::connecting, VpnStage::reconnecting);
        QCOMPARE(last(), std::pair(en.noticeDropped(), en.stageReconnecting()));
        publish(VpnPhase::connecting, VpnStage::waitingForNetwork);
        QCOMPARE(last(), std::pair(en.noticeNoNetwork(), en.noticeNoNetworkBody()));

        // In the interface's language.
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("zh"))));
        const L &zh = lookupL(QStringLiteral("zh"));
        publish(VpnPhase::error, std::nullopt, std::string("tun_busy"));
        QCOMPARE(h.tray.notices.size(), 4);
        QCOMPARE(last(), std::pair(zh.noticeFailed(), zh.errTunBusy()));

        // In front, the window says it itself; switched off, nothing is said.
        h.window.active = true;
        publish(VpnPhase::connecting, VpnStage::handshake);
        publish(VpnPhase::connected);
        h.window.active = false;
        QVERIFY(succeeds(settings.setNotifications(false)));
        publish(VpnPhase::error, std::nullopt, std::string("tunnel"));
        QCOMPARE(h.tray.notices.size(), 4);
    }

    void aTunnelThatDropsAndComesBackIsToldTwice()
    {
        if (!platform::isElevated())
            QSKIP("bringing a tunnel up starts a core, which needs root or CAP_NET_ADMIN");
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("drop@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        AppContext &context = h.context();
        const L &en = lookupL(QStringLiteral("en"));
        QVERIFY(succeeds(context.settings().setLocale(QStringLiteral("en"))));
        context.userStopped = true;

        // Connected from the tray while the window is away.
        h.tray.choose(QStringLiteral("toggle"));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(context), VpnPhase::connected, 15000);
        QTRY_COMPARE(h.tray.notices.size(), 1);
        const QString name = QString::fromStdString(context.locationInUse().value().name);
        QCOMPARE(h.tray.notices.at(0).title, en.noticeConnected(name));

        // The core dies: the tunnel drops and comes back by itself, and the desktop hears both.
        const std::vector<std::int64_t> cores = host::test::processesRunning(h.folders().core());
        QCOMPARE(cores.size(), std::size_t(1));
        QCOMPARE(::kill(static_cast<pid_t>(cores.front()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(h.tray.notices.size(), 3, 30000);
        QCOMPARE(h.tray.notices.at(1).title, en.noticeDropped());
        QCOMPARE(h.tray.notices.at(2).title,
                 en.noticeConnected(QString::fromStdString(context.locationInUse().value().name)));
        QCOMPARE(phaseOf(context), VpnPhase::connected);

        // The user's own stop is no news.
        h.tray.choose(QStringLiteral("toggle"));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(context), VpnPhase::disconnected, 15000);
        QCOMPARE(h.tray.notices.size(), 3);
    }

    void quitStopsTheTunnelBeforeTheWindowGoes()
    {
        if (!platform::isElevated())
            QSKIP("bringing a tunnel up starts a core, which needs root or CAP_NET_ADMIN");
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("quit@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        QVERIFY(succeeds(startZarnTunnel(h.context())));
        QTRY_COMPARE_WITH_TIMEOUT(phaseOf(h.context()), VpnPhase::connected, 15000);

        // Asked from the tray while the window is hidden: the window comes first, then the question.
        h.window.hide();
        h.window.calls.clear();
        h.tray.choose(QStringLiteral("quit"));
        QCOMPARE(h.window.calls.mid(0, 2), QStringList({QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(h.window.visible);
        OverlayLayer &overlay = h.app().overlay();
        QVERIFY(overlay.hasOpenPanel());

        std::size_t coresAtDestroy = 99;
        VpnPhase phaseAtDestroy = VpnPhase::connected;
        bool trayAtDestroy = true;
        h.window.onDestroy = [&] {
            coresAtDestroy = host::test::processesRunning(h.folders().core()).size();
            phaseAtDestroy = phaseOf(h.context());
            trayAtDestroy = h.tray.shown;
        };
        QPushButton *quit =
            buttonLabelled(overlay.topPanel(), h.app().language().catalogue().quitConfirmAction());
        QVERIFY(quit);
        QTest::mouseClick(quit, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(h.window.destroyed, 5000);
        QCOMPARE(coresAtDestroy, std::size_t(0));
        QVERIFY(!trayAtDestroy);
        QVERIFY(phaseAtDestroy == VpnPhase::disconnected || phaseAtDestroy == VpnPhase::disconnecting);
        QVERIFY(!h.tray.shown);
        QVERIFY(!h.window.prevent);
        QVERIFY(h.app().trayIntegration().quitting());
        // Once quitting, a further request is ignored.
        h.tray.choose(QStringLiteral("quit"));
        QVERIFY(!overlay.hasOpenPanel());
    }

    void splashCoversTheIntroAndLetsClicksThrough()
    {
        FrameHarness h;
        QString error;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(h.start(&error), qPrintable(error));
        SplashGate &splash = h.app().splash();
        QVERIFY(splash.cover());
        QVERIFY(splash.cover()->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The first frame is the cover alone; the page comes right after it, still under the cover.
        QVERIFY(!h.app().routedView().page());
        // The intro's clock waits for that frame: none of the intro passes unseen.
        QCOMPARE(splash.timeline()->state(), QAbstractAnimation::Stopped);
        QCOMPARE(splash.progress(), 0.0);
        QSignalSpy painted(&splash, &SplashGate::firstFramePainted);
        QTRY_VERIFY_WITH_TIMEOUT(h.app().routedView().page(), 1000);
        QCOMPARE(painted.count(), 1);
        QCOMPARE(splash.timeline()->state(), QAbstractAnimation::Running);
        QVERIFY(!splash.isDone());
        // Signed out: the boot has nothing to wait for; the cover goes with the intro's end.
        QTRY_VERIFY_WITH_TIMEOUT(splash.bootDone(), 1000);
        QVERIFY(!splash.isDone());
        QTRY_VERIFY_WITH_TIMEOUT(splash.isDone(), 3000);
        QVERIFY(clock.elapsed() >= 1400);
        QVERIFY(!splash.cover());
    }

    void whatCanWaitStartsAfterTheFirstFrame()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        SplashGate &splash = h.app().splash();
        QSignalSpy painted(&splash, &SplashGate::firstFramePainted);
        // Until the cover's first frame is drawn: no session lookup, no tray icon, no fleet round,
        // no boot and no page.
        const auto nothingStarted = [&] {
            return !h.context().auth().sessionLookedUp() && !h.tray.shown && !h.context().fleetJob &&
                   !splash.bootDone() && !h.app().routedView().page();
        };
        QVERIFY(nothingStarted());
        QVERIFY(QTest::qWaitFor([&] { return painted.count() == 1 || !nothingStarted(); }, 5000));
        QCOMPARE(painted.count(), 1);
        // Right after it: the files answer the lookup at once, so the page comes with the icon.
        QVERIFY(h.context().auth().sessionLookedUp());
        QVERIFY(h.tray.shown);
        QVERIFY(h.app().routedView().page());
        QTRY_VERIFY(h.context().fleetJob);
        QTRY_VERIFY_WITH_TIMEOUT(splash.bootDone(), 5000);
    }

    void pageWaitsForAKeyringThatAnswersLate()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("late@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        h.stop();

        // A keyring that takes 400 ms: the saved session is still being looked up after the first
        // frame. The page waits for it, so the first page built is home, not the sign-in screen.
        h.secretsReadDelay = 400ms;
        QVERIFY2(h.start(&error), qPrintable(error));
        QSignalSpy painted(&h.app().splash(), &SplashGate::firstFramePainted);
        QTRY_COMPARE(painted.count(), 1);
        QVERIFY(!h.context().auth().sessionLookedUp());
        QVERIFY(!h.app().routedView().page());
        QTRY_VERIFY_WITH_TIMEOUT(h.app().routedView().page(), 5000);
        QVERIFY(h.context().auth().sessionLookedUp());
        QCOMPARE(h.app().router().location(), QStringLiteral("/home"));
        QVERIFY(h.app().routedView().shell());
        QTRY_VERIFY_WITH_TIMEOUT(h.app().splash().isDone(), 10000);
    }

    void splashGivesUpOnASessionCheckThatNeverAnswers()
    {
        // A backend that takes every request and never answers.
        RawHttpServer stalled([](QTcpSocket *, const QByteArray &) {});
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("stall@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        h.stop();

        h.apiBaseUrl = stalled.baseUrl();
        ZarnApp::Timing timing = FrameHarness::quickTiming();
        timing.splash.intro = 200ms;
        timing.splash.restoreLimit = 600ms;
        timing.splash.pingLimit = 300ms;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(h.start(&error, timing), qPrintable(error));
        QVERIFY(h.context().auth().hydrating());
        QTRY_VERIFY_WITH_TIMEOUT(h.app().splash().bootDone(), 5000);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 600 && took < 2500, qPrintable(QString::number(took)));
        QTRY_VERIFY(h.app().splash().isDone());
        // The saved step stands while the check hangs: the user is on home, not held at sign-in.
        QCOMPARE(h.app().router().location(), QStringLiteral("/home"));
    }

    void splashWaitsForTheFleetOnlyWithoutAMeasuredChoice()
    {
        // Relays on loopback answer in no time, which counts as unmeasured; the stand-in core adds a
        // believable 60 ms so that one round settles them all.
        host::test::ScopedEnvironment delays("ZARN_STUB_DELAY_MS", "127.0.0.1=60,localhost=60");
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(h.signUp(QStringLiteral("fleet@zarn.test")));
        QVERIFY(h.waitForCatalogue());
        const std::string chosen = h.context().servers().value().front().id;
        QVERIFY(succeeds(h.context().settings().setSelectedServerId(QString::fromStdString(chosen))));
        QTRY_VERIFY_WITH_TIMEOUT(!h.context().pinging().value(), 20000);
        h.stop();

        const auto bootAgain = [&](std::optional<int> storedPing) {
            {
                PreferenceStore store(h.preferencesFile());
                PingMap pings;
                if (storedPing)
                    pings[chosen] = *storedPing;
                if (!succeeds(writeCachedPings(store, pings)))
                    return std::optional<bool>();
            }
            // A limit well beyond the round, so what is seen is the wait itself.
            ZarnApp::Timing timing = FrameHarness::quickTiming();
            timing.splash.pingLimit = 20s;
            QString why;
            if (!h.start(&why, timing))
                return std::optional<bool>();
            // Whether the fleet round was still running when the boot ended.
            std::optional<bool> roundRunning;
            if (!QTest::qWaitFor([&] { return h.app().splash().bootDone(); }, 20000))
                return roundRunning;
            roundRunning = h.context().fleetJob && !h.context().fleetJob->done;
            (void)QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 20000);
            h.stop();
            return roundRunning;
        };
        // A measured choice (35 ms or more) shows at once: the boot does not wait for the round.
        QCOMPARE(bootAgain(80), std::optional<bool>(true));
        // None, or one of 34 ms or less: the boot waits (here the round ends before the limit).
        QCOMPARE(bootAgain(34), std::optional<bool>(false));
        QCOMPARE(bootAgain(std::nullopt), std::optional<bool>(false));
    }

    void quitHookBelongsToTheLiveTray()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(hasQuitHook());
        // Asked through the hook, the dialog opens; closing it with Escape answers "no".
        requestDesktopQuit();
        OverlayLayer &overlay = h.app().overlay();
        QVERIFY(overlay.hasOpenPanel());
        QTest::keyClick(overlay.topPanel(), Qt::Key_Escape);
        QTRY_VERIFY(!overlay.hasOpenPanel());
        QVERIFY(!h.window.destroyed);
        h.stop();
        QVERIFY(!hasQuitHook());
    }
};

} // namespace
} // namespace zarn

QTEST_MAIN(zarn::FrameAppTest)
#include "frame_app_test.moc"
