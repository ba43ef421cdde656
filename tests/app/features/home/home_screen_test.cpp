// The home screen in the whole application, over the real state, the local backend and (for a
// tunnel) the real supervisor with the stand-in core: the tunnel notice, what a tap means in each
// phase, what failures say, the mode switches, the session clock and traffic, the bodies and what
// assistive technology reads.
#include "frame_harness.h"
#include "app/features/shell/status_indicator.h"
#include "app/features/shell/desktop_shell.h"
#include "gallery_shots.h"
#include "run_task.h"

#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/config_cache.h"
#include "app/core/tunnel/session_meter.h"
#include "app/features/home/connect_tap.h"
#include "app/features/home/error_banner.h"
#include "app/features/home/home_screen.h"
#include "app/features/home/home_texts.h"
#include "app/features/home/location_card.h"
#include "app/features/home/session_clock.h"
#include "app/features/home/status_pill.h"
#include "app/features/splash/splash_gate.h"
#include "app/foundation/zarn_scheme.h"
#include "app/foundation/language_cell.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/stat_tile.h"
#include "app/widgets/visuals/toggle_switch.h"
#include "platform/platform.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

#include <chrono>

using namespace std::chrono_literals;

namespace zarn {
namespace {

using test::FrameHarness;

// Each test that brings a tunnel up checks platform::isElevated() first and skips with this reason
// before it builds a harness, so an unprivileged run spends no time signing in.
constexpr char kNeedsRoot[] = "bringing a tunnel up starts a core, which needs root or CAP_NET_ADMIN";

// Gives null when the routed page is not the home screen. Navigation replaces the page, so the
// pointer has to be fetched again after leaving home and coming back, as
// clockAndTotalsFollowTheTrafficEvents does.
HomeScreen *homeOf(FrameHarness &h)
{
    return qobject_cast<HomeScreen *>(h.app().routedView().page());
}

// Reads the status cell at each call, so it can stand inside the QTRY macros, which evaluate their
// expression again and again until it holds or the time runs out.
VpnPhase phaseNow(FrameHarness &h)
{
    return phaseOf(h.context().vpnStatus().value());
}

// Asks for the catalogue at each call rather than keeping one, so an expected text follows the
// interface's language after setLocale.
const L &l(FrameHarness &h)
{
    return h.app().language().catalogue();
}

// The match is exact and the first one wins, so the text has to come from the catalogue the dialog
// was built with. Null means that no button below root carries it.
QPushButton *buttonIn(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Signed in with the catalogue, the splash gone and the first fleet round over, on the home page.
bool ready(FrameHarness &h, const QString &email, QString *error)
{
    // start() fills in the error by itself; the later failures in this function write their own
    // text, so a false result comes with a reason for QVERIFY2 to print.
    if (!h.start(error))
        return false;
    if (!h.signUp(email) || !h.waitForCatalogue()) {
        *error = QStringLiteral("could not sign in");
        return false;
    }
    // fleetJob can still be null before the first round begins, so it is tested before its done
    // flag. The two waits run one after the other, up to 20 s for the splash and then 30 s for the
    // fleet.
    if (!QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 30000)) {
        *error = QStringLiteral("the application did not settle");
        return false;
    }
    // The page is looked up only after the navigation, because homeOf sees whichever page is
    // routed at that moment.
    h.app().router().go(Route::home);
    HomeScreen *home = homeOf(h);
    if (!home) {
        *error = QStringLiteral("no home screen");
        return false;
    }
    // The tests reach for the page's widgets as soon as ready() returns, so the body has to be
    // built by then.
    home->ensureBuilt();
    return true;
}

// Stores the same preference that confirming the notice stores. With it set, a tap goes straight
// to connecting, so the tests that are not about the notice do not have to click through it.
bool acceptNotice(FrameHarness &h)
{
    return succeeds(h.context().preferences().setBool(QString::fromLatin1(ConnectTap::kHelpAcceptedKey), true));
}

// This is the interface assistive technology would be given for the widget. Qt's accessibility
// cache owns it, so callers must not delete it.
QAccessibleInterface *accessible(QWidget *w)
{
    return QAccessible::queryAccessibleInterface(w);
}

} // namespace

// Qt Test runs the private slots one by one in the order they are declared. Each builds its own
// FrameHarness and signs up under its own address, so no test relies on a phase or setting left by
// an earlier one. QVERIFY and QCOMPARE return only from the function they stand in, which is why
// ready() reports through a bool and a string.
class HomeScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Needs no root: the notice comes before any core is started, and both ways out of it here
    // leave the tunnel down.
    void cancellingTheNoticeLeavesTheTunnelDown()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("notice@zarn.test"), &error), qPrintable(error));
        HomeScreen *home = homeOf(h);
        OverlayLayer &overlay = h.app().overlay();
        home->connectButton()->click();
        QTRY_VERIFY(overlay.hasOpenPanel());
        auto *dialog = qobject_cast<AlertDialog *>(overlay.topPanel());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), l(h).vpnHelpTitle());
        // This system asks for an administrator's password, not for Windows' administrator access.
        QCOMPARE(dialog->bodyLabel()->text(), l(h).vpnHelpBodyPassword());
        QVERIFY(buttonIn(dialog, l(h).vpnHelpConfirm()));
        buttonIn(dialog, l(h).cancel())->click();
        QTRY_VERIFY(!overlay.hasOpenPanel());
        // The panel closing and the start ending are separate events. The next tap has to wait for
        // the second one, since a tap during a start is ignored.
        QTRY_VERIFY(!home->isStarting());
        QCOMPARE(phaseNow(h), VpnPhase::disconnected);
        // A missing key counts as not accepted, so this holds whether cancelling writes nothing or
        // writes false.
        QVERIFY(!h.context().preferences().getBool(QString::fromLatin1(ConnectTap::kHelpAcceptedKey)).value_or(false));
        // Escape dismisses it the same way, and asks again next time.
        home->connectButton()->click();
        QTRY_VERIFY(overlay.hasOpenPanel());
        // The key goes to the panel itself rather than to the focused widget, so the result does
        // not depend on which window is active.
        QTest::keyClick(overlay.topPanel(), Qt::Key_Escape);
        QTRY_VERIFY(!overlay.hasOpenPanel());
        QTRY_VERIFY(!home->isStarting());
        QCOMPARE(phaseNow(h), VpnPhase::disconnected);
    }

    // The tap's rules without the page: nothing while the tunnel goes down, one start at a time,
    // and a declined note starts nothing.
    void theTapItselfStartsOnceAndNotWhileGoingDown()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("tap@zarn.test"), &error), qPrintable(error));
        // A ConnectTap of the test's own, apart from the one behind the page's button, so
        // isStarting() below speaks only of the taps made here.
        ConnectTap tap(h.app().services());
        OverlayLayer &overlay = h.app().overlay();

        tap.tap(VpnPhase::disconnecting);
        // Runs whatever the tap may have posted. Without it the checks that nothing happened could
        // pass before anything had the chance to happen.
        QCoreApplication::processEvents();
        QVERIFY(!overlay.hasOpenPanel());
        QVERIFY(!tap.isStarting());

        tap.tap(VpnPhase::disconnected);
        QTRY_VERIFY(overlay.hasOpenPanel());
        // A start counts from the tap and not from the accepted notice. That is what makes the
        // second tap below do nothing while the notice is still open.
        QVERIFY(tap.isStarting());
        QWidget *notice = overlay.topPanel();
        tap.tap(VpnPhase::error); // a second tap while the first waits: nothing more
        QCoreApplication::processEvents();
        // The same panel still on top shows that no second notice was stacked over the first;
        // checking hasOpenPanel() alone would not tell the two cases apart.
        QCOMPARE(overlay.topPanel(), notice);
        buttonIn(notice, l(h).cancel())->click();
        QTRY_VERIFY(!tap.isStarting());
        QVERIFY(!overlay.hasOpenPanel());
        QCOMPARE(phaseNow(h), VpnPhase::disconnected);
    }

    // Follows one user through three taps: the first asks and connects, the second disconnects,
    // the third connects without asking.
    void acceptedNoticeConnectsAndIsNotAskedAgain()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("accept@zarn.test"), &error), qPrintable(error));
        HomeScreen *home = homeOf(h);
        OverlayLayer &overlay = h.app().overlay();
        // Set by hand so that the check after connecting proves the user's start cleared it. Were
        // it false from the beginning, that check would pass without the tap doing anything.
        h.context().userStopped = true;
        home->connectButton()->click();
        QTRY_VERIFY(overlay.hasOpenPanel());
        buttonIn(overlay.topPanel(), l(h).vpnHelpConfirm())->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
        QVERIFY(h.context().preferences().getBool(QString::fromLatin1(ConnectTap::kHelpAcceptedKey)).value_or(false));
        QVERIFY(!h.context().userStopped); // a user start lets automatic connects act again
        QCOMPARE(home->statusPill()->text(), l(h).statusConnected());
        QCOMPARE(home->connectButton()->hint(), l(h).tapToDisconnect());

        // A tap while connected stops the tunnel, as the user's own stop.
        home->connectButton()->click();
        // Checked straight after the click, without waiting: the flag has to be set within the tap
        // itself, before the tunnel is down, so that nothing reads the coming drop as one to
        // recover from.
        QVERIFY(h.context().userStopped);
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::disconnected, 10000);

        // From now on a tap connects at once.
        home->connectButton()->click();
        QCoreApplication::processEvents();
        // The preference stored by the confirmation above is what keeps the notice away here;
        // events were processed first so that one would have had time to open.
        QVERIFY(!overlay.hasOpenPanel());
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
    }

    void aTapWhileConnectingStopsTheAttempt()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        // The core takes its time to open its controller: the attempt stays in "connecting".
        host::test::ScopedEnvironment slow("ZARN_STUB_START_DELAY_MS", "4000");
        // Declared after the environment variable and therefore destroyed before it, so the delay
        // is in force for as long as this harness lives.
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("cancel@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        HomeScreen *home = homeOf(h);
        home->connectButton()->click();
        // The 4000 ms delay is what makes this phase observable and leaves room for the second
        // tap. With a quick core the phase could already be connected when the test next looks.
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connecting, 10000);
        home->connectButton()->click();
        QVERIFY(h.context().userStopped);
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::disconnected, 10000);
        // The phase can read disconnected while the cancelled start is still winding up, so the
        // end of the start is awaited separately and with a longer limit.
        QTRY_VERIFY_WITH_TIMEOUT(!home->isStarting(), 15000);
        // The cancelled attempt ends quietly: no message, no error.
        QVERIFY(h.app().overlay().currentMessage().isEmpty());
        QCOMPARE(phaseNow(h), VpnPhase::disconnected);
    }

    // A tunnel that dropped is being brought back, or waits for the network: the pill, the shell's
    // status and the tray say which, in the interface's language. Pictures in both themes, English
    // and Chinese, for review by eye (home_shots/ beside the test).
    void aDroppedTunnelSaysWhatIsHappening()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        // The first core dies after a while; every later start fails, so the back-off keeps the
        // client at "reconnecting" for seconds.
        host::test::ScopedEnvironment dies("ZARN_STUB_EXIT_AFTER_MS", "2500");
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("dropped@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        HomeScreen *home = homeOf(h);
        home->connectButton()->click();
        // Has to be seen within the first core's 2500 ms of life; after that the stage moves on to
        // reconnecting.
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
        // Set only once the tunnel is up. In place from the beginning it would fail the first
        // connect too, and there would be no dropped tunnel to bring back.
        host::test::ScopedEnvironment fails("ZARN_STUB_FAIL", "configure route: lost");

        test::GalleryShots shots(QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/home_shots")), 300ms);
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/home_shots"));
        QWidget &window = h.container();
        // QWidget::isVisible() is true only when the widget's window and every parent are shown,
        // and the checks on the sign-in button below depend on that.
        window.show();
        SettingsController &settings = h.context().settings();
        // Walks two themes by two languages for one stage, so each call takes four pictures, such
        // as reconnecting_dark_en and reconnecting_light_zh. text and bar are pointers to members
        // of L and are called on the catalogue of the moment, so the expected words change with
        // the language. The last round leaves the light theme and Chinese in place for the code
        // after the call.
        const auto look = [&](const char *name, VpnStage stage, auto text, auto bar) {
            for (const auto &[mode, theme] : {std::pair{ThemeMode::dark, "dark"}, std::pair{ThemeMode::light, "light"}})
                for (const char *language : {"en", "zh"}) {
                    QVERIFY(succeeds(settings.setThemeMode(mode)));
                    QVERIFY(succeeds(settings.setLocale(QString::fromLatin1(language))));
                    // Checked again in each round, because the engine keeps running during the
                    // pictures and a stage that moved on would put the wrong state under this
                    // name.
                    QCOMPARE(h.context().vpnStatus().value()->stage, std::optional<VpnStage>(stage));
                    QTRY_COMPARE(homeOf(h)->statusPill()->text(), (l(h).*text)());
                    QCOMPARE(h.app().routedView().shell()->statusIndicator()->accessibleName(), (l(h).*bar)());
                    shots.save(window, QStringLiteral("%1_%2_%3").arg(QLatin1String(name), QLatin1String(theme),
                                                                      QLatin1String(language)));
                }
        };
        // The stage changes when the first core dies, about 2.5 s after its start, so the 10 s
        // limit leaves ample room.
        QTRY_COMPARE_WITH_TIMEOUT(h.context().vpnStatus().value()->stage, std::optional<VpnStage>(VpnStage::reconnecting),
                                  10000);
        look("reconnecting", VpnStage::reconnecting, &L::stageReconnecting, &L::statusBarReconnecting);

        // Here the engine moves to the waiting stage by itself after being told that the network
        // is gone, unlike the sign-in stage further down, which is written into the status cell.
        h.context().vpnEngine().networkChanged(false);
        QTRY_COMPARE_WITH_TIMEOUT(h.context().vpnStatus().value()->stage,
                                  std::optional<VpnStage>(VpnStage::waitingForNetwork), 10000);
        look("waiting", VpnStage::waitingForNetwork, &L::stageWaitingForNetwork, &L::statusBarNoNetwork);
        // Waiting for a network is not enough to offer the page; the button appears only with the
        // sign-in stage checked below.
        QVERIFY(!home->signInPageButton()->isVisible());

        // A network that holds traffic for its sign-in page (the engine's own test finds one; here the
        // page is only shown): the pill says so and the page's button is offered, in each language.
        h.context().vpnStatus().set(VpnStatus{VpnPhase::connecting, VpnStage::signInRequired, std::nullopt});
        look("signin", VpnStage::signInRequired, &L::stageSignInRequired, &L::statusBarSignIn);
        QVERIFY(homeOf(h)->signInPageButton()->isVisible());
        QCOMPARE(homeOf(h)->signInPageButton()->text(), l(h).openSignInPage());
        // Counts over all twelve pictures: three stages, two themes and two languages.
        QCOMPARE(shots.failures, 0);
        home->connectButton()->click(); // a tap while waiting ends it, as while connecting
        // The tap finds the phase set by hand, connecting, so it takes the stopping path and the
        // tunnel ends disconnected instead of trying again.
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::disconnected, 10000);
    }

    // The failure is told in one place only. In the split body that is the banner, in the phone
    // body the red line, and in neither case a passing message as well.
    void aBusyAdapterShowsTheBannerAndNoMessage()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        host::test::ScopedEnvironment fail(
            "ZARN_STUB_FAIL", "configure tun interface: Cannot create a file when that file already exists.");
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("busy@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        HomeScreen *home = homeOf(h);
        // The split body has a banner from the start, only closed. In the phone body errorBanner()
        // is null, as bodiesFollowTheWindowWidth checks.
        QVERIFY(!home->errorBanner()->isOpen());
        home->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::error, 15000);
        // The engine has turned the core's text about the existing file into this code, and the
        // banner takes its words from the code. value_or makes a missing code fail the comparison.
        QCOMPARE(h.context().vpnStatus().value()->code.value_or(""), std::string("tun_busy"));
        QVERIFY(home->errorBanner()->isOpen());
        QCOMPARE(home->errorBanner()->text(), l(h).errTunBusy());
        // isOpen() is true as soon as the banner begins to open, while reveal() runs up to 1.0
        // over time, so only the second one is awaited.
        QTRY_COMPARE(home->errorBanner()->reveal(), 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!home->isStarting(), 15000);
        QVERIFY(h.app().overlay().currentMessage().isEmpty());
        // The pill has no wording of its own for this error: it reads as disconnected and leaves
        // the reason to the banner.
        QCOMPARE(home->statusPill()->text(), l(h).statusDisconnected());

        // The narrow body says it as a red line instead.
        h.container().resize(520, 760);
        // The error happened in the split body and must survive the change of body, so the line is
        // checked without a new connect.
        QTRY_COMPARE(home->body(), HomeScreen::Body::phone);
        QVERIFY(home->errorLine()->isVisible());
        QCOMPARE(home->errorLine()->text(), l(h).errTunBusy());
    }

    void anUnreachableBackendShowsTheNetworkMessage()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("offline@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        // The first run exists to store a session. The second one then opens signed in, with no
        // sign-up that would need the backend.
        h.stop();
        {
            // No usable catalogue to fall back on either.
            KeyringProtectedStore secrets(KeyringProtectedStore::Backend::fileOnly,
                                          QFileInfo(h.preferencesFile()).dir().filePath(QStringLiteral("secrets")));
            // Written while the application is stopped, so nothing running can replace it, and the
            // store goes out of scope before the restart. With a usable cache the connect could go
            // ahead without the backend, and no network message would appear.
            QVERIFY(succeeds(writeCachedConfig(secrets, Json("damaged"))));
        }
        // Changed between stop() and start() so that the restarted application begins with an
        // address where nothing is expected to answer.
        h.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(host::test::freeLoopbackPort());
        QVERIFY2(h.start(&error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(h.app().splash().isDone(), 20000);
        // Landing on home without signing up again shows that the stored session was kept although
        // the backend is out of reach.
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/home"));
        HomeScreen *home = homeOf(h);
        QVERIFY(home);
        home->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(h.app().overlay().currentMessage(), l(h).networkError(), 15000);
        // This failure comes before any tunnel is started, so the phase never becomes error. That
        // is why it is told by a message and the banner stays closed, the reverse of
        // aBusyAdapterShowsTheBannerAndNoMessage.
        QCOMPARE(phaseNow(h), VpnPhase::disconnected);
        QVERIFY(!home->errorBanner()->isOpen());
    }

    void smartRoutingWhileConnectedReselectsAndReconnectsOnce()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        // Every relay measures slower than the figures set below, however busy the machine: a
        // loaded machine's loopback round trip would otherwise pass for a real latency and rank
        // another server first.
        host::test::ScopedEnvironment slowRelays("ZARN_STUB_DELAY_MS", "127.0.0.1=300,localhost=300");
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("smart@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        AppContext &context = h.context();
        SettingsController &settings = context.settings();
        // A copy, so the ids taken from it stay the same even if the servers cell is set again
        // during the test.
        const std::vector<ServerNode> servers = context.servers().value();
        // Positions 3, 4 and 5 are used below, so a shorter catalogue has to stop the test here
        // rather than be read past its end.
        QVERIFY(servers.size() > 6);
        // Measured latencies that make one server the clear best.
        const std::string best = servers[5].id;
        // 48 ms beats 95 and 210, and also the 300 ms that the stub reports for relays measured
        // later, so a new round cannot put another server first.
        context.pingMap().set(PingMap{{best, 48}, {servers[3].id, 210}, {servers[4].id, 95}});
        QVERIFY(succeeds(settings.setAutoSelect(false)));
        // Starts on the 210 ms server, so that turning smart routing on has a different server to
        // move to.
        QVERIFY(succeeds(settings.setSelectedServerId(QString::fromStdString(servers[3].id))));
        // Checks the ranking by itself before the page is involved, so a wrong order shows up here
        // and not as a failed reselection.
        QCOMPARE(rankServersForSmart(context.servers().value()).front().id, best);

        HomeScreen *home = homeOf(h);
        home->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
        ModeSwitchCard *modes = home->modeSwitch();
        QVERIFY(!modes->switchAt(ModeSwitchCard::smart)->isChecked());
        QVERIFY(modes->switchAt(ModeSwitchCard::fixed)->isChecked());

        // Recording begins only after the tunnel is up, so the list holds just the changes that
        // the switch causes.
        QList<VpnPhase> seen;
        connect(&context.vpnStatus(), &CellBase::changed, this, [&] { seen << phaseNow(h); });
        modes->switchAt(ModeSwitchCard::smart)->click();
        QTRY_VERIFY(settings.autoSelect());
        QTRY_COMPARE(context.selectedServerId().value().value_or(""), best);
        // The phase is still connected right after the click, so waiting for that alone would pass
        // before the reconnect began. The recorded disconnected proves that the tunnel really went
        // down first.
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(VpnPhase::disconnected) && phaseNow(h) == VpnPhase::connected, 20000);
        // The click changes both the mode and the selected server. If each caused its own
        // reconnect, the list would hold two disconnected and two connected entries instead of one
        // of each.
        QCOMPARE(seen.count(VpnPhase::disconnected), 1);
        QCOMPARE(seen.count(VpnPhase::connected), 1);
        // A mode change is not the user's stop.
        QVERIFY(!context.userStopped);
        // Both views of the one setting moved together.
        QVERIFY(modes->switchAt(ModeSwitchCard::smart)->isChecked());
        QVERIFY(!modes->switchAt(ModeSwitchCard::fixed)->isChecked());
        QCOMPARE(home->locationCard()->content().label, l(h).modeSmart());
    }

    void theOtherModeRowsReconnectOnceWhileUpAndOnlyStoreWhileDown()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("rows@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        AppContext &context = h.context();
        SettingsController &settings = context.settings();
        // Makes Fixed IP start switched on, so its click in the loop turns smart routing on.
        QVERIFY(succeeds(settings.setAutoSelect(false)));
        HomeScreen *home = homeOf(h);
        ModeSwitchCard *modes = home->modeSwitch();
        // What each row's switch stands for; Fixed IP is the inverse of smart routing.
        const struct {
            ModeSwitchCard::Row row;
            const char *name;
            // A function and not a stored value, because the loop reads the setting both before
            // and after the click.
            std::function<bool()> setting;
        } rows[] = {
            {ModeSwitchCard::routing, "routing", [&] { return settings.chinaDirect(); }},
            {ModeSwitchCard::fixed, "fixed", [&] { return !settings.autoSelect(); }},
            {ModeSwitchCard::ghost, "ghost", [&] { return settings.ghost(); }},
        };

        // Down: the setting is stored, nothing connects.
        QList<VpnPhase> seen;
        connect(&context.vpnStatus(), &CellBase::changed, this, [&] { seen << phaseNow(h); });
        const bool routing = settings.chinaDirect();
        modes->switchAt(ModeSwitchCard::routing)->click();
        // The stored setting is awaited first, so the quiet time that follows begins only when the
        // click has taken effect.
        QTRY_COMPARE(settings.chinaDirect(), !routing);
        // Nothing to wait for but time: a connect would announce itself at once.
        QTest::qWait(200);
        QVERIFY(seen.isEmpty());

        home->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
        for (const auto &row : rows) {
            // Emptied for each row, so the counts below belong to this row's reconnect and not to
            // the connect or the rows before it.
            seen.clear();
            const bool before = row.setting();
            QCOMPARE(modes->switchAt(row.row)->isChecked(), before);
            modes->switchAt(row.row)->click();
            QTRY_VERIFY2(row.setting() != before, row.name);
            // As with smart routing, the recorded disconnected is needed because the phase still
            // reads connected just after the click.
            QTRY_VERIFY2_WITH_TIMEOUT(seen.contains(VpnPhase::disconnected) && phaseNow(h) == VpnPhase::connected,
                                      row.name, 20000);
            // Exactly one of each: a setting that restarted the tunnel twice would give 2 and 2.
            // The row's name goes into the failure message, since the line is the same for all
            // three.
            QVERIFY2(seen.count(VpnPhase::disconnected) == 1 && seen.count(VpnPhase::connected) == 1, row.name);
            QCOMPARE(modes->switchAt(row.row)->isChecked(), !before);
            QVERIFY2(!context.userStopped, row.name);
        }
    }

    void clockAndTotalsFollowTheTrafficEvents()
    {
        if (!platform::isElevated())
            QSKIP(kNeedsRoot);
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("clock@zarn.test"), &error), qPrintable(error));
        QVERIFY(acceptNotice(h));
        HomeScreen *home = homeOf(h);
        // Before any session the clock is absent altogether, not merely standing at zero.
        QVERIFY(!home->sessionClock()->isPresent());
        QCOMPARE(home->downloadTile()->value(), QStringLiteral("0 B"));
        home->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::connected, 15000);
        QVERIFY(home->sessionStart().has_value());
        QVERIFY(home->sessionClock()->isPresent());
        QTRY_VERIFY(home->sessionClock()->isTicking());

        // The stand-in core reports about 12 KB down and 1.5 KB up a second.
        QTRY_VERIFY_WITH_TIMEOUT(h.context().traffic().value() && h.context().traffic().value()->downBytes > 0, 5000);
        // Compares both tiles with the newest stored figures through the same formatter the
        // expected text uses. The last condition keeps a download tile still at zero from passing
        // against figures that are zero too.
        const auto matchesTraffic = [&] {
            const TrafficStats t = h.context().traffic().value().value_or(TrafficStats{});
            return home->downloadTile()->value() == QString::fromStdString(formatSessionBytes(t.downBytes)) &&
                   home->uploadTile()->value() == QString::fromStdString(formatSessionBytes(t.upBytes)) &&
                   home->downloadTile()->value() != QStringLiteral("0 B");
        };
        QVERIFY(matchesTraffic());
        const QString first = home->downloadTile()->value();
        // One match could come from a single update. A changed text shows that the tile keeps
        // following later reports.
        QTRY_VERIFY_WITH_TIMEOUT(home->downloadTile()->value() != first, 4000);
        QVERIFY(matchesTraffic());
        // The clock reads the time since the session began, however long the steps above took.
        const auto sessionSeconds = [&] {
            // sessionStart() holds milliseconds of the steady clock, so now has to come from the
            // same clock; wall time has another origin. A start at 10 000 and a now of 12 700 give
            // 2700 / 1000, which is 2 whole seconds.
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch()).count();
            return (now - *home->sessionStart()) / 1000;
        };
        QTRY_VERIFY_WITH_TIMEOUT(sessionSeconds() >= 2, 4000);
        const qint64 before = sessionSeconds();
        const QString shown = home->sessionClock()->text();
        const qint64 after = sessionSeconds();
        // The text is read between two samples, because a second may turn over in between. With 2
        // before and 3 after, both 00:00:02 and 00:00:03 are accepted.
        QVERIFY2(shown == formatSessionClock(before) || shown == formatSessionClock(after), qPrintable(shown));
        QVERIFY(shown != QStringLiteral("00:00:00"));

        // A page built afresh while the tunnel is up starts its own clock.
        h.app().router().go(Route::locations);
        h.app().router().go(Route::home);
        // Going away and back has built a new page, so everything from here on uses this pointer
        // and no longer the old one.
        HomeScreen *again = homeOf(h);
        QVERIFY(again && again != home);
        again->ensureBuilt();
        QCOMPARE(again->sessionClock()->text(), QStringLiteral("00:00:00"));
        QVERIFY(again->sessionClock()->isPresent());

        // Down again: the clock goes and reads zero.
        again->connectButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(phaseNow(h), VpnPhase::disconnected, 10000);
        // The start time goes together with the tunnel, so the next session cannot count on from
        // the old one.
        QVERIFY(!again->sessionStart());
        QVERIFY(!again->sessionClock()->isPresent());
        QCOMPARE(again->sessionClock()->text(), QStringLiteral("00:00:00"));
    }

    void latencyTileShowsTheHeldValueAndItsBadge()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("latency@zarn.test"), &error), qPrintable(error));
        AppContext &context = h.context();
        HomeScreen *home = homeOf(h);
        const std::string id = context.selectedServer().value().id;
        // A round still running could write its own results over the figures set below, so it has
        // to be over first.
        QTRY_VERIFY(!context.pinging().value());
        const struct {
            // The cases sit on the edges: 34 is too low to be shown and reads as a dash, 35 is the
            // lowest value shown, the badge covers 35 to 79, and 80 is shown without it.
            int ms;
            const char *text;
            bool badge;
        } cases[] = {{34, "\u2014", false}, {35, "35 ms", true}, {79, "79 ms", true}, {80, "80 ms", false},
                     {201, "201 ms", false}};
        for (const auto &c : cases) {
            context.pingMap().set(PingMap{{id, c.ms}});
            // Compared without waiting: setting the cell has to update the tile and the card
            // before set() returns.
            QCOMPARE(home->latencyTile()->value(), QString::fromUtf8(c.text));
            QCOMPARE(home->latencyTile()->note(), c.badge ? l(h).latencyGreat() : QString());
            QCOMPARE(home->locationCard()->content().latency, QString::fromUtf8(c.text));
        }
        // While the fleet is pinged an unmeasured value reads "…".
        context.pingMap().set(PingMap{});
        // Both cases have no measurement; this flag alone decides between the dash and the
        // ellipsis.
        context.pinging().set(true);
        QCOMPARE(home->latencyTile()->value(), QStringLiteral("\u2026"));
        QCOMPARE(home->locationCard()->content().latencyColour, QColor::fromRgb(tone::greyDim));
        context.pinging().set(false);
    }

    void bodiesFollowTheWindowWidth()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("bodies@zarn.test"), &error), qPrintable(error));
        HomeScreen *home = homeOf(h);
        QCOMPARE(home->body(), HomeScreen::Body::split);
        const int d = home->connectButton()->diameter();
        // In the split body the button's size follows the room it has, so only its limits are
        // checked. The phone body uses a fixed 248.
        QVERIFY2(d >= 160 && d <= 240, qPrintable(QString::number(d)));
        // The card leads to the locations.
        QCOMPARE(home->locationCard()->content().name,
                 QString::fromStdString(h.context().selectedServer().value().name));

        h.container().resize(940, 720); // wide window, page below 760 px
        QTRY_COMPARE(home->body(), HomeScreen::Body::stacked);
        // The body is chosen by the page's own width and not the window's. The shell takes part of
        // the 940 px, which leaves the page under the limit.
        QVERIFY(home->width() < HomeScreen::kSplitFrom);
        QVERIFY(home->locationCard()->isVisible());

        h.container().resize(520, 760);
        QTRY_COMPARE(home->body(), HomeScreen::Body::phone);
        QCOMPARE(home->connectButton()->diameter(), 248);
        // The phone body has no banner at all, so this is a null pointer and not a closed banner.
        // Its errors go to the red line.
        QVERIFY(!home->errorBanner());
        QVERIFY(!home->protocolChip()->isVisible()); // only while connected

        home->locationCard()->click();
        // The click has navigated away, so the page's pointer is not used after this.
        QCOMPARE(h.app().router().location(), QStringLiteral("/locations"));
    }

    void everyControlIsNamedAndReachable()
    {
        FrameHarness h;
        QString error;
        QVERIFY2(ready(h, QStringLiteral("a11y@zarn.test"), &error), qPrintable(error));
        HomeScreen *home = homeOf(h);
        QAccessibleInterface *button = accessible(home->connectButton());
        QCOMPARE(button->role(), QAccessible::Button);
        // Written out instead of taken from the catalogue, which pins the whole spoken sentence:
        // the state first, then what a tap does.
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Disconnected. Tap to connect."));
        QVERIFY(accessible(home->locationCard())->text(QAccessible::Name).contains(home->locationCard()->content().name));

        SettingsController &settings = h.context().settings();
        ModeSwitchCard *modes = home->modeSwitch();
        const struct {
            ModeSwitchCard::Row row;
            QString title;
            // Read when the table is built, before any switch is touched, so it is the state the
            // faces have to report at first.
            bool on;
        } rows[] = {{ModeSwitchCard::routing, l(h).modeGlobal(), settings.chinaDirect()},
                    {ModeSwitchCard::smart, l(h).modeSmart(), settings.autoSelect()},
                    {ModeSwitchCard::fixed, l(h).modeFixed(), !settings.autoSelect()},
                    {ModeSwitchCard::ghost, l(h).modeGhost(), settings.ghost()}};
        for (const auto &r : rows) {
            QAccessibleInterface *face = accessible(modes->switchAt(r.row));
            QCOMPARE(face->text(QAccessible::Name), r.title);
            QVERIFY(face->state().checkable);
            // The fields of QAccessible::State are integer bit-fields, so the cast gives QCOMPARE
            // a bool to set against r.on.
            QCOMPARE(bool(face->state().checked), r.on);
        }

        // Tab walks the button, the card and the four switches.
        QWidget &window = h.container();
        window.activateWindow();
        // Qt gives keyboard focus only within the active window. Without this wait focusWidget()
        // could be null and the Tab presses would have no target.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        home->connectButton()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> visited;
        // Twelve presses are more than the five controls looked for, which leaves room for other
        // stops in between. Only whether each one is reached is checked, not the order.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        QVERIFY(visited.contains(home->locationCard()));
        for (const auto &r : rows)
            QVERIFY(visited.contains(modes->switchAt(r.row)));

        // Space on a switch flips the setting behind it.
        ToggleSwitch *ghost = modes->switchAt(ModeSwitchCard::ghost);
        ghost->setFocus(Qt::TabFocusReason);
        // Sent to the switch as a keyboard user would press it, so the path from the key through
        // the switch to the stored setting is covered without a mouse click.
        QTest::keyClick(ghost, Qt::Key_Space);
        QTRY_VERIFY(settings.ghost());
        QVERIFY(accessible(ghost)->state().checked);

        // Language changes reach every text at once.
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("zh"))));
        // Looked up by language code and not through l(h), so the expected words do not depend on
        // the application having switched its own catalogue.
        const L &zh = lookupL(QStringLiteral("zh"));
        // No waiting here or below: the new language has to be in the texts and accessible names
        // by the time setLocale returns.
        QCOMPARE(home->statusPill()->text(), zh.statusDisconnected());
        QCOMPARE(home->headline()->text(), zh.tagline());
        QCOMPARE(accessible(modes->switchAt(ModeSwitchCard::ghost))->text(QAccessible::Name), zh.modeGhost());
        QCOMPARE(home->downloadTile()->label(), zh.download());
    }
};

} // namespace zarn

// Creates the QApplication that the widgets and focus need and then runs the slots. The class is
// declared in this source file, so its moc output has to be included after it.
QTEST_MAIN(zarn::HomeScreenTest)
#include "home_screen_test.moc"
