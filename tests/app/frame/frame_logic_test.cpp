// The frame's rules apart from any window: where the sign-in state sends a location, which section
// a location belongs to, which language a system gets, what the tray says in each phase, which changes
// of the tunnel the desktop hears of, and the splash's timeline.
#include "app/core/prefs/preference_store.h"
#include "app/core/settings/settings_controller.h"
#include "app/features/shell/nav_items.h"
#include "app/features/splash/splash_gate.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/routes.h"
#include "app/frame/tunnel_notices.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/tray/tray_integration.h"
#include "run_task.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Drives plain functions and small classes with tables of inputs and expected results, mostly
// without the application around them. A _data slot fills the rows, and the slot of the same name
// fetches one row at a time and compares. Tunnel states are written as short text in the rows,
// which statusOf turns into a status before the call and noticeName turns back into a word after
// it. The dialog test differs: it shows a real window and sends keys and clicks to it. The two
// enums are declared as metatypes at global scope because QTest stores column values in a
// type-erased form.
Q_DECLARE_METATYPE(zarn::AuthStep)
Q_DECLARE_METATYPE(zarn::VpnPhase)

namespace zarn {
namespace {

// "none", a phase, "connecting/STAGE" or "error/CODE".
std::optional<VpnStatus> statusOf(const QString &text)
{
    // No status at all is its own case, not the same as "disconnected": the rows use it on both
    // sides of a transition.
    if (text == QLatin1String("none"))
        return std::nullopt;
    // "connecting/handshake" splits into "connecting" and "handshake". Text with no slash, such as
    // "connected", gives an empty detail.
    const QString phase = text.section(u'/', 0, 0);
    const QString detail = text.section(u'/', 1);
    VpnStatus status;
    if (phase == QLatin1String("connected"))
        status.phase = VpnPhase::connected;
    else if (phase == QLatin1String("disconnecting"))
        status.phase = VpnPhase::disconnecting;
    else if (phase == QLatin1String("disconnected"))
        status.phase = VpnPhase::disconnected;
    else if (phase == QLatin1String("error")) {
        status.phase = VpnPhase::error;
        // The detail is kept as the error code only in this branch. For the three settled phases
        // above it is ignored.
        status.code = detail.toStdString();
    } else {
        // This is the fallback branch, so a word that matches none of the phases above is read as
        // connecting. Phase names in the rows have to be spelt exactly.
        status.phase = VpnPhase::connecting;
        const std::pair<const char *, VpnStage> stages[] = {
            {"selecting", VpnStage::selecting},       {"handshake", VpnStage::handshake},
            {"encrypting", VpnStage::encrypting},     {"reconnecting", VpnStage::reconnecting},
            {"waiting", VpnStage::waitingForNetwork},
        };
        // A detail that matches no name leaves the stage at the default VpnStatus gives it.
        for (const auto &[name, stage] : stages) {
            if (detail == QLatin1String(name))
                status.stage = stage;
        }
    }
    return status;
}

// Turns a notice into the word used in the rows, so that a failed comparison prints "dropped"
// against "failed" instead of bare numbers. No notice becomes "nothing", which lets the silent
// transitions be written as rows too.
QString noticeName(std::optional<TunnelNotice> notice)
{
    if (!notice)
        return QStringLiteral("nothing");
    // There is no default label, so a compiler that checks enum switches can point here when a
    // notice is added.
    switch (*notice) {
    case TunnelNotice::up:
        return QStringLiteral("up");
    case TunnelNotice::dropped:
        return QStringLiteral("dropped");
    case TunnelNotice::failed:
        return QStringLiteral("failed");
    case TunnelNotice::waitingForNetwork:
        return QStringLiteral("waiting");
    case TunnelNotice::signInRequired:
        return QStringLiteral("sign-in");
    }
    // Reached only for a value outside the cases. The empty string equals no word used in the
    // rows, so such a row fails.
    return {};
}

// Qt Test calls the private slots in the order they are declared and runs a slot once for each row
// of its _data partner. Slots without such a partner, like locations(), run once. The names must
// stay paired: renaming only one of the two cuts the test off from its rows.
class FrameLogicTest : public QObject {
    Q_OBJECT

private slots:
    void redirect_data()
    {
        QTest::addColumn<AuthStep>("step");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("target"); // empty: stays
        // Takes plain literals so a row fits on one line. The order of the streamed values must
        // match the order of the columns above, since QTest pairs them by position and checks
        // their types.
        const auto row = [](const char *name, AuthStep step, const char *location, const char *target) {
            QTest::newRow(name) << step << QString::fromLatin1(location) << QString::fromLatin1(target);
        };
        row("signed out, home", AuthStep::signedOut, "/home", "/signin");
        row("signed out, settings", AuthStep::signedOut, "/settings", "/signin");
        // Verifying needs a code to be awaited, so a signed-out user is sent back to sign-in from
        // there as well.
        row("signed out, verify", AuthStep::signedOut, "/verify", "/signin");
        row("signed out, sign-in stays", AuthStep::signedOut, "/signin", "");
        row("code awaited, home", AuthStep::awaitingCode, "/home", "/verify");
        row("code awaited, sign-in", AuthStep::awaitingCode, "/signin", "/verify");
        row("code awaited, verify stays", AuthStep::awaitingCode, "/verify", "");
        row("credentials awaited, verify", AuthStep::awaitingCredentials, "/verify", "/setup");
        row("credentials awaited, setup stays", AuthStep::awaitingCredentials, "/setup", "");
        row("new password awaited, home", AuthStep::awaitingNewPassword, "/home", "/reset-password");
        row("new password awaited, stays", AuthStep::awaitingNewPassword, "/reset-password", "");
        // Once signed in, the four pages of the sign-in flow all lead home, as this row and the
        // next three show.
        row("signed in, sign-in", AuthStep::signedIn, "/signin", "/home");
        row("signed in, verify", AuthStep::signedIn, "/verify", "/home");
        row("signed in, setup", AuthStep::signedIn, "/setup", "/home");
        row("signed in, reset", AuthStep::signedIn, "/reset-password", "/home");
        row("signed in, locations stays", AuthStep::signedIn, "/locations", "");
        row("signed in, account stays", AuthStep::signedIn, "/account", "");
        // The root is left alone rather than rewritten to "/home". routeForLocation resolves it to
        // the home route by itself.
        row("signed in, root stays", AuthStep::signedIn, "/", "");
    }

    void redirect()
    {
        QFETCH(AuthStep, step);
        QFETCH(QString, location);
        QFETCH(QString, target);
        // No redirect comes back as an empty optional and is folded into an empty string. QString
        // compares null and empty as equal, so it matches the "" written in the rows that stay.
        QCOMPARE(authRedirect(step, location).value_or(QString()), target);
    }

    void locations()
    {
        QCOMPARE(routeForLocation(QString()), std::optional(Route::home));
        QCOMPARE(routeForLocation(QStringLiteral("/")), std::optional(Route::home));
        // A trailing slash, and a query in the next check, do not take part in the match.
        QCOMPARE(routeForLocation(QStringLiteral("/locations/")), std::optional(Route::locations));
        QCOMPARE(routeForLocation(QStringLiteral("/account?tab=devices")), std::optional(Route::account));
        // An unknown path gives no route here, whereas shellSection falls back to "/home" for one.
        // Callers of routeForLocation therefore have to handle the empty result.
        QCOMPARE(routeForLocation(QStringLiteral("/nowhere")), std::nullopt);
        // Only the four main screens live in the shell.
        int inShell = 0;
        // Walks the whole route list instead of naming the four, so a route added to the shell, or
        // taken out of it, changes the count and fails the test.
        for (const Route route : kAllRoutes)
            inShell += isShellRoute(route) ? 1 : 0;
        QCOMPARE(inShell, 4);
        QVERIFY(!isShellRoute(Route::resetPassword));
    }

    void sections_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("section");
        QTest::addColumn<int>("index");
        QTest::newRow("home") << "/home"
                              << "/home" << 0;
        QTest::newRow("locations") << "/locations"
                                   << "/locations" << 1;
        QTest::newRow("account") << "/account"
                                 << "/account" << 2;
        // A deeper path still belongs to its section: "/account/devices" gives "/account" and
        // index 2, so the same navigation item stays selected.
        QTest::newRow("deeper account") << "/account/devices"
                                        << "/account" << 2;
        QTest::newRow("settings") << "/settings"
                                  << "/settings" << 3;
        QTest::newRow("anything else") << "/somewhere"
                                       << "/home" << 0;
    }

    void sections()
    {
        QFETCH(QString, location);
        QFETCH(QString, section);
        QFETCH(int, index);
        // The two functions are checked on the same row because they must agree: the index is the
        // place of the section in the navigation, from 0 for home to 3 for settings.
        QCOMPARE(shellSection(location), section);
        QCOMPARE(shellNavIndex(location), index);
    }

    void language_data()
    {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("chosen"); // empty: none chosen
        QTest::addColumn<QString>("code");
        QTest::newRow("Traditional Chinese (Taiwan)") << "zh-Hant-TW"
                                                      << ""
                                                      << "zh";
        // System locales arrive with hyphens or with underscores, and both forms must lead to the
        // same language.
        QTest::newRow("Chinese, Qt form") << "zh_TW"
                                          << ""
                                          << "zh";
        QTest::newRow("Russian (Russia)") << "ru_RU"
                                          << ""
                                          << "ru";
        // German and Portuguese have no match here and fall back to English, as does an empty
        // system locale further down.
        QTest::newRow("German (Germany)") << "de_DE"
                                          << ""
                                          << "en";
        QTest::newRow("Brazilian Portuguese") << "pt-BR"
                                              << ""
                                              << "en";
        QTest::newRow("French (Canada)") << "fr-CA"
                                         << ""
                                         << "fr";
        QTest::newRow("no system locale") << ""
                                          << ""
                                          << "en";
        QTest::newRow("choice wins") << "ru_RU"
                                     << "es"
                                     << "es";
        QTest::newRow("choice wins over Chinese") << "zh_CN"
                                                  << "en"
                                                  << "en";
    }

    void language()
    {
        QFETCH(QString, system);
        QFETCH(QString, chosen);
        QFETCH(QString, code);
        QTemporaryDir dir;
        // The store sits in a fresh temporary directory for this row, so a language saved by one
        // row cannot reach the next, nor touch the user's own settings.
        PreferenceStore store(dir.filePath(QStringLiteral("p.ini")));
        SettingsController settings(store);
        if (!chosen.isEmpty())
            QVERIFY(succeeds(settings.setLocale(chosen)));
        // The system locale is passed in as a function, which keeps the result independent of the
        // machine the test runs on.
        LanguageCell language(settings, [system] { return system; });
        QCOMPARE(language.code(), code);
        QCOMPARE(language.catalogue().languageCode(), code);
    }

    void languageFollowsTheSettings()
    {
        QTemporaryDir dir;
        PreferenceStore store(dir.filePath(QStringLiteral("p.ini")));
        SettingsController settings(store);
        QString system = QStringLiteral("de_DE");
        // Captures the string by reference, unlike the test above, so that assigning to it later
        // changes what the cell reads next. The string is declared before the cell and therefore
        // outlives it.
        LanguageCell language(settings, [&system] { return system; });
        QSignalSpy changes(&language, &CellBase::changed);
        QCOMPARE(language.code(), QStringLiteral("en"));
        QVERIFY(succeeds(settings.setLocale(QStringLiteral("zh"))));
        QCOMPARE(language.code(), QStringLiteral("zh"));
        QCOMPARE(changes.size(), 1);
        // An unrelated setting changes nothing; going back to the system's language does.
        QVERIFY(succeeds(settings.setAutoConnect(true)));
        QCOMPARE(changes.size(), 1);
        QVERIFY(succeeds(settings.setLocale(std::nullopt)));
        QCOMPARE(language.code(), QStringLiteral("en"));
        system = QStringLiteral("ru_RU");
        // Changing the string sends no signal, so the cell has to be told to read the system
        // language again.
        language.refresh();
        QCOMPARE(language.code(), QStringLiteral("ru"));
        // The three changes are en to zh, zh back to en when the choice is cleared, and en to ru
        // on refresh. The auto-connect change in between added none.
        QCOMPARE(changes.size(), 3);
    }

    void trayMenu_data()
    {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QString>("toolTip");
        // Only the connected phase names the location, in both the status line and the tool tip.
        // The other four rows pass Tokyo too and must not show it.
        QTest::newRow("connected") << VpnPhase::connected << QStringLiteral("Connected · Tokyo")
                                   << QStringLiteral("Disconnect") << QStringLiteral("Zarn VPN · Tokyo");
        QTest::newRow("connecting") << VpnPhase::connecting << QStringLiteral("Connecting…")
                                    << QStringLiteral("Connect") << QStringLiteral("Zarn VPN");
        // Disconnecting already reads as not connected, with the same texts as the disconnected
        // and error phases.
        QTest::newRow("disconnecting") << VpnPhase::disconnecting << QStringLiteral("Not connected")
                                       << QStringLiteral("Connect") << QStringLiteral("Zarn VPN");
        QTest::newRow("disconnected") << VpnPhase::disconnected << QStringLiteral("Not connected")
                                      << QStringLiteral("Connect") << QStringLiteral("Zarn VPN");
        QTest::newRow("error") << VpnPhase::error << QStringLiteral("Not connected")
                               << QStringLiteral("Connect") << QStringLiteral("Zarn VPN");
    }

    void trayMenu()
    {
        QFETCH(VpnPhase, phase);
        QFETCH(QString, status);
        QFETCH(QString, toggle);
        QFETCH(QString, toolTip);
        const QList<app::TrayMenuItem> menu = TrayIntegration::menuFor(phase, QStringLiteral("Tokyo"));
        using Kind = app::TrayMenuItem::Kind;
        // The size is checked first because the checks below index into the list. A failed
        // QCOMPARE returns from the test, so a shorter list never reaches them.
        QCOMPARE(menu.size(), 6);
        QCOMPARE(menu[0].id, QStringLiteral("status"));
        QCOMPARE(menu[0].label, status);
        // The status line is there to be read, not clicked. The toggle below it stays enabled in
        // all five phases.
        QVERIFY(!menu[0].enabled);
        QCOMPARE(menu[1].kind, Kind::Separator);
        QCOMPARE(menu[2].id, QStringLiteral("toggle"));
        QCOMPARE(menu[2].label, toggle);
        QVERIFY(menu[2].enabled);
        QCOMPARE(menu[3].id, QStringLiteral("show"));
        QCOMPARE(menu[3].label, QStringLiteral("Open Zarn"));
        QCOMPARE(menu[4].kind, Kind::Separator);
        QCOMPARE(menu[5].id, QStringLiteral("quit"));
        QCOMPARE(menu[5].label, QStringLiteral("Quit Zarn VPN"));
        QCOMPARE(TrayIntegration::toolTipFor(phase, QStringLiteral("Tokyo")), toolTip);
    }

    void tunnelNotice_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("notice");
        // Builds the row's name from the two states, as in "connected -> disconnecting", so a
        // failure names the transition itself.
        const auto row = [](const char *before, const char *after, const char *notice) {
            QTest::addRow("%s -> %s", before, after)
                << QString::fromLatin1(before) << QString::fromLatin1(after) << QString::fromLatin1(notice);
        };
        // Up: from any way there, once.
        row("connecting/encrypting", "connected", "up");
        row("connecting/reconnecting", "connected", "up");
        row("none", "connected", "up");
        // A notice belongs to a change, not to a state: a repeated connected status must not
        // announce the tunnel again.
        row("connected", "connected", "nothing");
        // Dropped without the user asking: brought back by itself, or left down with an error.
        row("connected", "connecting/reconnecting", "dropped");
        // The state before decides the word. An error straight after connected is a drop, while
        // the same error after connecting or disconnected is a failed attempt.
        row("connected", "error/tunnel", "dropped");
        row("connecting/reconnecting", "connecting/reconnecting", "nothing");
        // Failed: an attempt that ends in an error.
        row("connecting/handshake", "error/tun_busy", "failed");
        // A lost tunnel can thus give two notices in turn: "dropped" when reconnecting begins,
        // then "failed" when that attempt ends in an error.
        row("connecting/reconnecting", "error/tunnel", "failed");
        row("disconnected", "error/no_endpoint", "failed");
        row("error/tunnel", "error/tunnel", "nothing");
        // Waiting for the network, from a tunnel that was up or one coming back; said once.
        row("connected", "connecting/waiting", "waiting");
        row("connecting/reconnecting", "connecting/waiting", "waiting");
        row("connecting/waiting", "connecting/waiting", "nothing");
        row("connecting/waiting", "connecting/reconnecting", "nothing");
        // The steps of a connect and the user's own stop say nothing.
        row("disconnected", "connecting/selecting", "nothing");
        row("connecting/selecting", "connecting/handshake", "nothing");
        row("connected", "disconnecting", "nothing");
        row("disconnecting", "disconnected", "nothing");
        // A status that disappears is not treated as a dropped tunnel.
        row("connected", "none", "nothing");
    }

    void tunnelNotice()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, notice);
        QCOMPARE(noticeName(tunnelNoticeFor(statusOf(before), statusOf(after))), notice);
    }

    void dialogsAnswerByKeyboardAndKeepTheFocusInside()
    {
        QWidget host;
        host.resize(800, 600);
        // The layer and the button are children of host but live on the stack. They are declared
        // after it, so they are destroyed first and remove themselves before host would delete its
        // children.
        OverlayLayer layer(&host);
        QPushButton behind(QStringLiteral("behind"), &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        // Opens a dialog with Cancel and Go, and optionally a field, then returns while it is
        // still open. The answer is reset to -1, which neither action returns, so a 0 left by the
        // previous dialog cannot satisfy the next check.
        const auto open = [&](bool withField, int *answer) {
            auto *dialog = new AlertDialog(QStringLiteral("Title"), QStringLiteral("Body"));
            if (withField)
                dialog->setContent(new QLineEdit);
            dialog->addAction(QStringLiteral("Cancel"), AlertDialog::ActionStyle::text,
                              OverlayPanel::kRejected);
            dialog->addAction(QStringLiteral("Go"), AlertDialog::ActionStyle::filled, 1);
            *answer = -1;
            // The coroutine runs up to its first wait and finishes later, once the dialog is
            // answered. By then the lambda object is gone, so what it needs is passed as
            // parameters, which live in the coroutine's frame; captures would dangle. The variable
            // behind out must live until the answer is written.
            [](OverlayLayer &l, AlertDialog *d, int *out) -> QCoro::Task<> {
                *out = co_await l.exec(d);
            }(layer, dialog, answer);
            return dialog;
        };

        // The first control has the keyboard: Enter on the focused Cancel cancels.
        int answer = -1;
        AlertDialog *dialog = open(false, &answer);
        QVERIFY(layer.hasOpenPanel());
        QCOMPARE(qobject_cast<QPushButton *>(QApplication::focusWidget())->text(), QStringLiteral("Cancel"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(answer, 0);
        // The answer and the closing of the panel are awaited separately, so the next dialog opens
        // on an empty layer.
        QTRY_VERIFY(!layer.hasOpenPanel());

        // From a field, Enter means the filled action; Tab goes round inside and never reaches the page.
        dialog = open(true, &answer);
        auto *field = dialog->findChild<QLineEdit *>();
        QCOMPARE(QApplication::focusWidget(), field);
        // With the field and two buttons as the stops, five presses go past the last one and round
        // again: Cancel, Go, field, Cancel, Go. Fewer than three would not test the wrap.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() != &behind);
            QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        }
        // The Tab presses have moved the focus on, so it goes back to the field before Enter is
        // typed there.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(answer, 1);

        // Escape answers no; a click on the scrim does only for a dismissible panel.
        dialog = open(false, &answer);
        QTest::mouseClick(&layer, Qt::LeftButton, {}, QPoint(5, 5));
        // The click near the corner lands on the scrim and must leave the panel open, since the
        // dialog has not been made dismissible.
        QVERIFY(layer.hasOpenPanel());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(answer, 0);
        dialog = open(false, &answer);
        // Set after the dialog is already open, so the layer has to look at the flag when the
        // click comes and not when the panel opens.
        dialog->setDismissible(true);
        QTest::mouseClick(&layer, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_COMPARE(answer, 0);
        // A message never blocks the page.
        layer.showMessage(QStringLiteral("Hello"));
        QCOMPARE(layer.currentMessage(), QStringLiteral("Hello"));
        // The layer itself stays hidden while a message is current, so it does not lie over the
        // page and take its clicks.
        QVERIFY(!layer.isVisible());
    }

    void splashTimeline_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<double>("draw");
        QTest::addColumn<double>("text");
        QTest::addColumn<double>("fade");
        // -1: strictly between 0 and 1.
        QTest::newRow("start") << 0 << 0.0 << 0.0 << 0.0;
        QTest::newRow("drawing") << 300 << -1.0 << 0.0 << 0.0;
        // The name's fade-in spans 490 to 840 ms and overlaps the end of the drawing, which is
        // complete by 630 ms.
        QTest::newRow("text starts") << 490 << -1.0 << 0.0 << 0.0;
        // The name eases out (fast, then settling): "ease" would be at 0.09 and 0.80 here.
        QTest::newRow("name early") << 525 << -1.0 << 0.161 << 0.0;
        // 665 ms is 175 ms into the 350 ms span, exactly half, yet the opacity is already 0.685. A
        // linear fade would be at 0.5.
        QTest::newRow("name halfway") << 665 << 1.0 << 0.685 << 0.0;
        QTest::newRow("mark drawn") << 630 << 1.0 << -1.0 << 0.0;
        QTest::newRow("text in") << 840 << 1.0 << 1.0 << 0.0;
        QTest::newRow("still") << 900 << 1.0 << 1.0 << 0.0;
        // The fade-out begins at 0.82 of the timeline, as 1148 / 1400 = 0.82, so it must still be
        // 0 here.
        QTest::newRow("fade starts") << 1148 << 1.0 << 1.0 << 0.0;
        QTest::newRow("fading") << 1300 << 1.0 << 1.0 << -1.0;
        QTest::newRow("gone") << 1400 << 1.0 << 1.0 << 1.0;
    }

    void splashTimeline()
    {
        QFETCH(int, ms);
        QFETCH(double, draw);
        QFETCH(double, text);
        QFETCH(double, fade);
        // The splash functions take progress from 0 to 1, not milliseconds. The 1400 is the full
        // length in ms and must change along with the rows if the timeline does.
        const qreal t = ms / 1400.0;
        const auto check = [](qreal actual, double expected) {
            // A negative expectation marks a value in motion, where only the open range is
            // checked. Exactly 0 or 1 fails, as the step would then not have begun or would
            // already be over.
            if (expected < 0)
                return actual > 0.0 && actual < 1.0;
            // The tolerance of 0.01 absorbs rounding and the three-digit values in the rows, yet
            // is tight enough to tell the expected curve at 0.161 from the other one at 0.09.
            return qAbs(actual - expected) < 0.01;
        };
        // The check yields only true or false, so the actual value is passed as the message to
        // show how far off it was.
        QVERIFY2(check(SplashGate::drawProgress(t), draw),
                 qPrintable(QString::number(SplashGate::drawProgress(t))));
        QVERIFY2(check(SplashGate::textOpacity(t), text),
                 qPrintable(QString::number(SplashGate::textOpacity(t))));
        QVERIFY2(check(SplashGate::fade(t), fade), qPrintable(QString::number(SplashGate::fade(t))));
    }
};

} // namespace
} // namespace zarn

// In a build with Qt Widgets this main creates a QApplication, which the dialog test needs for its
// widgets. The moc include has to follow the class, because Q_OBJECT is used in a source file and
// not in a header.
QTEST_MAIN(zarn::FrameLogicTest)
#include "frame_logic_test.moc"
