// The settings screen and the update check over the real state and the local backend: every
// control writes through at once and survives a restart, launch at login shows the system's own entry,
// the language switches at once, the site's pages open in the right language, and the update check
// reports, offers or fails once at a time.
#include "screens_support.h"

#include "app/core/links/open_https.h"
#include "app/core/links/site_links.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/settings/settings_controller.h"
#include "app/core/state/app_context.h"
#include "app/core/update/app_update.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/settings/standard_labels.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/widgets/forms/drop_down.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/forms/option_sheet.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/visuals/toggle_switch.h"
#include "platform/login_launch.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "zarn_version.h"

namespace zarn {
namespace {

using test::FrameHarness;
using test::shownScreen;

// Tests that set no locale compare the screen's texts with this catalogue, so they expect the
// harness to start the interface in English.
const L &english()
{
    return lookupL(QStringLiteral("en"));
}

// Starts the app, signs up with the given address and routes to the settings screen. False means
// that one of these steps failed or the screen got no layout in time, so callers wrap it in
// QVERIFY. Anything the start depends on, such as the backend address or the tray, has to be set
// on the harness before this call.
bool startSignedIn(FrameHarness &h, const QString &email)
{
    if (!test::startShown(h) || !h.signUp(email))
        return false;
    h.app().router().go(Route::settings);
    // Without the height check a click could land on a row that still has no size, so the update
    // row stands in for the finished layout. The null test comes first because the lambda
    // dereferences the screen.
    auto *screen = shownScreen<SettingsScreen>(h);
    // Laid out on its first turn of the event loop.
    return screen && QTest::qWaitFor([screen] { return screen->updateRow()->height() > 0; });
}

// Takes https addresses in place of the real browser for as long as it lives and keeps them in
// order of arrival. Qt calls the handler by its name, so it has to remain a slot called "open"
// that takes a QUrl.
class UrlSink : public QObject {
    Q_OBJECT

public:
    UrlSink() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.push_back(url); }
};

bool backendOffering(BackendProcess &backend, QTemporaryDir &dir, int build)
{
    QString error;
    const bool started = backend.start(
        {QStringLiteral("--state"), dir.filePath(QStringLiteral("b.json")), QStringLiteral("--pbkdf2-iterations"),
         QStringLiteral("1000"), QStringLiteral("--latest-build"), QString::number(build),
         QStringLiteral("--latest-version"), QStringLiteral("0.2.0"), QStringLiteral("--public-url"),
         QStringLiteral("https://downloads.zarn.test")},
        &error);
    if (!started)
        qWarning("%s", qPrintable(error));
    return started;
}

// Qt Test runs initTestCase first and then the private slots in the order they are declared; a
// slot ending in _data supplies the rows for the one it is named after. Tests with an app build
// their own harness, but the environment variables and the config folder are shared, so a test has
// to leave that folder as the next one expects it.
class SettingsScreenTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;

private slots:
    void initTestCase()
    {
        // The two trailing slashes are deliberate: the expected addresses below have a single
        // slash after the host, so the link builder must trim the base.
        qputenv("ZARN_SITE_BASE_URL", "https://site.zarn.test//");
        // The autostart entry goes to a folder of the test, never the account's own.
        QVERIFY(m_config.isValid());
        // Set before a harness exists, so the login entry is looked up and written under the
        // temporary folder from the first start on.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // The rows cover both separators, "zh-Hant-TW" and "ru_RU", where just the language part
    // reaches the path. A language without pages of its own, here German, falls back to "en", and
    // slashes in front of the page name are dropped.
    void siteLinksPickTheLanguageSegment_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("url");
        QTest::newRow("chinese") << "privacy/" << "zh" << "https://site.zarn.test/zh/privacy/";
        QTest::newRow("traditional chinese") << "terms/" << "zh-Hant-TW" << "https://site.zarn.test/zh/terms/";
        QTest::newRow("russian with a country") << "contact/" << "ru_RU" << "https://site.zarn.test/ru/contact/";
        QTest::newRow("spanish") << "contact/" << "es" << "https://site.zarn.test/es/contact/";
        QTest::newRow("german reads english") << "contact/" << "de_DE" << "https://site.zarn.test/en/contact/";
        QTest::newRow("leading slashes go") << "//terms/" << "fr" << "https://site.zarn.test/fr/terms/";
    }

    void siteLinksPickTheLanguageSegment()
    {
        QFETCH(QString, page);
        QFETCH(QString, locale);
        QFETCH(QString, url);
        QCOMPARE(siteUrl(page, locale), QUrl(url));
    }

    void onlyHttpsGoesToTheBrowser()
    {
        UrlSink sink;
        // The sink takes http and file as well, so an address that slipped through would show up
        // in its list instead of starting a real program.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
        for (const char *refused : {"http://site.zarn.test/", "file:///etc/passwd", "javascript:alert(1)", "https://",
                                    "calc.exe"})
            QVERIFY(succeeds(openHttps(QUrl(QString::fromLatin1(refused)))));
        QVERIFY(sink.opened.isEmpty());
        QVERIFY(succeeds(openHttps(QUrl(QStringLiteral("https://site.zarn.test/en/terms/")))));
        QCOMPARE(sink.opened, QList<QUrl>({QUrl(QStringLiteral("https://site.zarn.test/en/terms/"))}));
        // The sink's destructor gives back https alone, so the two schemes added in this test are
        // released here.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Here "offered" is whether a release was read and is newer, and "build" is the number it must
    // carry. A build of 0 tells the test to skip the checks on the release's own fields.
    void releasesAreReadByBuild_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<qint64>("build");
        // The build is a fraction on purpose: 60.9 has to be read as 60, cut off and not rounded
        // to 61.
        const QByteArray full = "{\"windows\":{\"build\":60.9,\"version\":\"0.2.0\",\"setupUrl\":\"https://d/s.exe\"}}";
        QTest::newRow("newer") << full << "53" << true << qint64(60);
        // Build numbers alone decide: 53 against an installed 53 is not newer, even though the
        // version text 9.9 differs.
        QTest::newRow("same build, other text") << QByteArray("{\"windows\":{\"build\":53,\"version\":\"9.9\",\"setupUrl\":\"https://d\"}}")
                                                << "53" << false << qint64(53);
        QTest::newRow("installed build not a number") << full << "53-beta" << true << qint64(60);
        QTest::newRow("no windows") << QByteArray("{\"mac\":{}}") << "53" << false << qint64(0);
        QTest::newRow("build zero") << QByteArray("{\"windows\":{\"build\":0,\"version\":\"1\",\"setupUrl\":\"https://d\"}}")
                                    << "0" << false << qint64(0);
        // Build 70 is above the installed 53, yet without an address to download from there is
        // nothing to offer.
        QTest::newRow("no setup address") << QByteArray("{\"windows\":{\"build\":70,\"version\":\"1\"}}") << "53" << false
                                          << qint64(0);
        // A version of the wrong type does not spoil the offer: build 70 still beats 53, and the
        // test asks that the version text is not empty.
        QTest::newRow("version given as a number") << QByteArray("{\"windows\":{\"build\":70,\"version\":2,\"setupUrl\":\"https://d\"}}")
                                                   << "53" << true << qint64(70);
    }

    void releasesAreReadByBuild()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, installed);
        QFETCH(bool, offered);
        QFETCH(qint64, build);
        const std::optional<AppUpdateInfo> release =
            readLatestRelease(Json::parse(answer.toStdString()), parseBuildNumber(installed));
        // An absent release and one that is not newer both count as "not offered"; the null test
        // guards the call to isNewer.
        QCOMPARE(release && release->isNewer(), offered);
        if (build > 0) {
            QVERIFY(release);
            QCOMPARE(release->build, build);
            QVERIFY(!release->version.isEmpty());
        }
        // A build that is there but not a number is a malformed answer.
        bool threw = false;
        // Missing fields in the rows above give no offer without throwing, but a build sent as the
        // string "60" has to raise UpdateAnswerError, which lets the check report a failure
        // instead of "up to date".
        try {
            (void)readLatestRelease(Json::parse(R"({"windows":{"build":"60","version":"1","setupUrl":"x"}})"), 53);
        } catch (const UpdateAnswerError &) {
            threw = true;
        }
        QVERIFY(threw);
    }

    void everyControlPersistsAcrossARestart()
    {
        FrameHarness h;
        QVERIFY(startSignedIn(h, QStringLiteral("switches@zarn.test")));
        auto *screen = shownScreen<SettingsScreen>(h);
        SettingsController &settings = h.context().settings();
        const L &l = english();
        QCOMPARE(screen->welcomeLabel()->text(), l.settingsWelcome(QStringLiteral("switches")));
        QCOMPARE(screen->versionRow()->title(), l.version());
        QCOMPARE(screen->versionText(), QStringLiteral(ZARN_VERSION " (%1)").arg(ZARN_BUILD_NUMBER));

        // Each switch shows the stored value and flips it; a tap on its row does the same.
        struct Flag {
            ToggleSwitch *toggle;
            bool (SettingsController::*value)() const;
        };
        // Pairs a switch with the getter of the setting it writes. The order is the same as in the
        // two arrays at the end of this test.
        const Flag flags[] = {
            {screen->autoConnectSwitch(), &SettingsController::autoConnect},
            {screen->killSwitchSwitch(), &SettingsController::killSwitch},
            {screen->chinaDirectSwitch(), &SettingsController::chinaDirect},
            {screen->autoReconnectSwitch(), &SettingsController::autoReconnect},
            {screen->mixedStackSwitch(), &SettingsController::windowsMixedStack},
            {screen->startMinimizedSwitch(), &SettingsController::startMinimized},
            {screen->notificationsSwitch(), &SettingsController::notifications},
        };
        // The starting value is read from the settings and not assumed, and the click must turn it
        // round. The wait is there because the write need not be finished when the click returns.
        for (const Flag &flag : flags) {
            const bool before = (settings.*flag.value)();
            QCOMPARE(flag.toggle->isChecked(), before);
            QVERIFY(!flag.toggle->accessibleName().isEmpty());
            QTest::mouseClick(flag.toggle, Qt::LeftButton);
            QTRY_COMPARE((settings.*flag.value)(), !before);
        }
        // The click goes to the row, the switch's parent, and not to the switch. The loop left the
        // kill switch off, so the same flip through the row brings it back on.
        QTest::mouseClick(screen->killSwitchSwitch()->parentWidget(), Qt::LeftButton, {}, QPoint(20, 20));
        QTRY_COMPARE(settings.killSwitch(), true); // flipped back by its row

        // The speed sheet lists every profile, the current one checked; choosing one writes it.
        screen->chooseSpeed();
        auto *sheet = qobject_cast<OptionSheet *>(h.app().overlay().topPanel());
        QVERIFY(sheet);
        QCOMPARE(sheet->optionButtons().size(), 6);
        QVERIFY(sheet->optionButtons().at(0)->isChecked());
        // The position in the sheet selects the profile: the first button is the one checked at
        // the start, and the fourth, index 3, is 100 Mbit/s.
        QTest::mouseClick(sheet->optionButtons().at(3), Qt::LeftButton);
        QTRY_VERIFY(settings.bandwidth() == BandwidthProfile::mbps100);
        QCOMPARE(screen->speedRow()->subtitle(), QStringLiteral("100 Mbit/s"));
        // Closing it otherwise changes nothing.
        screen->chooseSpeed();
        h.app().overlay().topPanel()->finish(OverlayPanel::kRejected);
        // A check for "nothing changed" would pass at once, so a wrongly started write gets 50 ms
        // to show itself before the value is read.
        QTest::qWait(50);
        QVERIFY(settings.bandwidth() == BandwidthProfile::mbps100);

        // Emits the signal the drop-down sends on a choice, without opening its menu. Index 2 is
        // light; index 0 follows the system and 1 is dark, as the language test shows.
        emit screen->appearanceDropDown()->chosen(2);
        QTRY_VERIFY(settings.themeMode() == ThemeMode::light);
        QCOMPARE(screen->appearanceDropDown()->currentText(), l.appearanceLight());

        // A second controller over the same file, as at the next start, reads it all back.
        const QString file = h.preferencesFile();
        // The values the clicks must have left, in the order of the flags. The kill switch was
        // flipped twice and is back at its first value, true; the other six were flipped once, so
        // auto-connect went from false to true and notifications from true to false.
        const bool expected[] = {true, true, false, false, true, true, false};
        // The first app has to be down before the second store opens its file, as in a real
        // restart; what is read next can then come from the file alone.
        h.stop();
        PreferenceStore store(file);
        SettingsController restarted(store);
        const bool read[] = {restarted.autoConnect(),       restarted.killSwitch(),     restarted.chinaDirect(),
                             restarted.autoReconnect(),     restarted.windowsMixedStack(), restarted.startMinimized(),
                             restarted.notifications()};
        for (std::size_t i = 0; i < std::size(read); ++i)
            QCOMPARE(read[i], expected[i]);
        QVERIFY(restarted.bandwidth() == BandwidthProfile::mbps100);
        QVERIFY(restarted.themeMode() == ThemeMode::light);
    }

    void launchAtLoginShowsTheSystemsEntry()
    {
        FrameHarness h;
        QVERIFY(startSignedIn(h, QStringLiteral("login@zarn.test")));
        auto *screen = shownScreen<SettingsScreen>(h);
        ToggleSwitch *toggle = screen->launchAtLoginSwitch();
        // This file under the test's own config folder is the login entry itself, so the test can
        // look at it directly beside asking the platform code.
        const QString entry = m_config.filePath(QStringLiteral("autostart/com.zarnvpn.ZarnVPN.desktop"));
        const std::filesystem::path program = platform::installedProgram();
        QCOMPARE(toggle->accessibleName(), english().launchAtLogin());

        // Off until asked: a fresh profile writes nothing.
        QVERIFY(!toggle->isChecked());
        QVERIFY(!QFile::exists(entry));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(entry));
        QVERIFY(toggle->isChecked());
        QVERIFY(platform::launchesAtLogin(program));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole line is compared, so the entry must name the program by its path as it stands,
        // with no quotes or arguments added.
        QVERIFY(file.readAll().split('\n').contains("Exec=" + QFile::encodeName(QString::fromStdString(program.string()))));
        file.close();

        // Removed by hand while the screen was away: it shows off when it is back.
        screen->hide();
        QVERIFY(QFile::remove(entry));
        screen->show();
        QVERIFY(!toggle->isChecked());

        // On, then off again: the entry goes.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(entry));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!QFile::exists(entry));
        QVERIFY(!toggle->isChecked());

        // A system that will not take it (a file where the folder should be): the switch stays off.
        QVERIFY(QDir(m_config.path()).rmdir(QStringLiteral("autostart")));
        // A plain file under the folder's name keeps the folder from being created, so the entry
        // cannot be written.
        QFile blocker(m_config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!toggle->isChecked());
        // The refused change must not linger in the settings either; otherwise the stored value
        // and the system would disagree.
        QVERIFY(!h.context().settings().launchAtLogin());
        // The config folder is shared by the tests that follow, so the obstacle must not stay in
        // it.
        QVERIFY(blocker.remove());
    }

    void theTraySwitchSaysWhatItDoesWithoutATray()
    {
        FrameHarness h;
        // Set before the start, so that the screen is built while there is no tray.
        h.tray.available = false;
        QVERIFY(startSignedIn(h, QStringLiteral("notray@zarn.test")));
        auto *screen = shownScreen<SettingsScreen>(h);
        ToggleSwitch *toggle = screen->startMinimizedSwitch();
        const L &l = english();
        QCOMPARE(toggle->accessibleName(), l.startMinimized());
        QCOMPARE(toggle->accessibleDescription(), l.startMinimizedNoTray());
        // Without a tray the switch stays usable; just its description changes to say what it will
        // do then.
        QVERIFY(toggle->isEnabled());

        // A tray that came meanwhile is seen the next time the screen shows, in the language of the day.
        h.tray.available = true;
        screen->hide();
        // The language changes while the screen is hidden, so its next showing has to pick up two
        // things at once: the tray and the new catalogue.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("ru"))));
        screen->show();
        QCOMPARE(toggle->accessibleDescription(), lookupL(QStringLiteral("ru")).startMinimizedHint());
    }

    void languageSwitchesAtOnceAndPagesFollowIt()
    {
        UrlSink sink;
        FrameHarness h;
        QVERIFY(startSignedIn(h, QStringLiteral("language@zarn.test")));
        auto *screen = shownScreen<SettingsScreen>(h);
        SettingsController &settings = h.context().settings();
        // Nothing chosen: "System default", and the pages in the interface's language.
        QVERIFY(succeeds(settings.setLocale(std::nullopt)));
        QCOMPARE(screen->languageDropDown()->currentIndex(), 0);
        QCOMPARE(screen->languageDropDown()->currentText(), h.app().language().catalogue().languageSystem());
        QTest::mouseClick(screen->contactRow(), Qt::LeftButton);
        QTRY_COMPARE(sink.opened.size(), 1);
        // The expected address is built from the language in use and not fixed to "en", because
        // with no choice made it depends on the system the test runs on.
        QCOMPARE(sink.opened.back(),
                 QUrl(QStringLiteral("https://site.zarn.test/%1/contact/").arg(h.app().language().code())));

        // "简体中文" in the drop-down: the whole interface, this screen included, at once.
        QCOMPARE(screen->languageDropDown()->choices().at(5), QStringLiteral("简体中文"));
        // Index 5 is confirmed by its label on the line above, so a reordered list fails there and
        // not in a confusing way further down.
        emit screen->languageDropDown()->chosen(5);
        QTRY_COMPARE(settings.locale(), std::optional<QString>(QStringLiteral("zh")));
        const L &zh = lookupL(QStringLiteral("zh"));
        QCOMPARE(h.app().language().code(), QStringLiteral("zh"));
        // The same screen object is asked throughout: its labels must change in place, without the
        // screen being opened again.
        QCOMPARE(screen->findChild<QLabel *>(QStringLiteral("SettingsTitle"))->text(), zh.settingsTitle());
        QCOMPARE(screen->killSwitchSwitch()->accessibleName(), zh.killSwitch());
        QCOMPARE(screen->updateRow()->title(), zh.checkForUpdate());
        QCOMPARE(screen->languageDropDown()->currentText(), QStringLiteral("简体中文"));
        QTest::mouseClick(screen->privacyRow(), Qt::LeftButton);
        QTRY_COMPARE(sink.opened.back(), QUrl(QStringLiteral("https://site.zarn.test/zh/privacy/")));
        QTest::mouseClick(screen->termsRow(), Qt::LeftButton);
        QTRY_COMPARE(sink.opened.back(), QUrl(QStringLiteral("https://site.zarn.test/zh/terms/")));

        // Through the drop-downs' own choices, as the menu or a screen reader picks them: back to the
        // system's language, and the appearance that follows the system, then dark.
        const auto pick = [](DropDown *dropDown, int index) {
            QAccessibleInterface *choice = QAccessible::queryAccessibleInterface(dropDown)->child(index);
            QVERIFY(choice && choice->actionInterface());
            choice->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        };
        pick(screen->languageDropDown(), 0);
        QTRY_COMPARE(settings.locale(), std::optional<QString>());
        QCOMPARE(screen->languageDropDown()->currentIndex(), 0);
        // Light is set first so that picking "follow the system" is a real change; had the mode
        // been system already, the check after it would prove nothing.
        QVERIFY(succeeds(settings.setThemeMode(ThemeMode::light)));
        pick(screen->appearanceDropDown(), 0);
        QTRY_VERIFY(settings.themeMode() == ThemeMode::system);
        QCOMPARE(screen->appearanceDropDown()->currentIndex(), 0);
        pick(screen->appearanceDropDown(), 1);
        QTRY_VERIFY(settings.themeMode() == ThemeMode::dark);
        QCOMPARE(screen->appearanceDropDown()->currentText(), h.app().language().catalogue().appearanceDark());

        // The devices row leads to the account screen.
        QTest::mouseClick(screen->devicesRow(), Qt::LeftButton);
        QCOMPARE(h.app().router().location(), QStringLiteral("/account"));
    }

    void updateCheckSaysCurrentWhenNothingIsNewer()
    {
        FrameHarness h; // the local backend names this very build
        QVERIFY(startSignedIn(h, QStringLiteral("current@zarn.test")));
        auto *screen = shownScreen<SettingsScreen>(h);
        QTest::mouseClick(screen->updateRow(), Qt::LeftButton);
        // The check counts as running as soon as the click returns, which is why this needs no
        // wait while the end of the check does.
        QVERIFY(screen->isChecking());
        QTRY_VERIFY(!screen->isChecking());
        // The result is a short message on the overlay; a dialog is kept for the case where there
        // is something to decide.
        QCOMPARE(h.app().overlay().currentMessage(), english().updateUpToDate());
        QVERIFY(!h.app().overlay().hasOpenPanel());
    }

    void updateCheckOffersTheDownloadPage()
    {
        UrlSink sink;
        // Declared before the harness, so the backend is still up while the app that talks to it
        // is torn down.
        BackendProcess backend;
        QTemporaryDir dir;
        // Seven above this build: any higher number would count as newer, and deriving it keeps
        // the test valid as the build number grows.
        QVERIFY(backendOffering(backend, dir, ZARN_BUILD_NUMBER + 7));
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(startSignedIn(h, QStringLiteral("newer@zarn.test")));
        // French is chosen after sign-up and before the check, so the dialog's title, body and
        // both buttons have to come out in the language now set.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("fr"))));
        auto *screen = shownScreen<SettingsScreen>(h);
        const L &fr = lookupL(QStringLiteral("fr"));

        // Declined: nothing opens.
        QTest::mouseClick(screen->updateRow(), Qt::LeftButton);
        QTRY_VERIFY(h.app().overlay().hasOpenPanel());
        auto *dialog = qobject_cast<AlertDialog *>(h.app().overlay().topPanel());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), fr.checkForUpdate());
        QCOMPARE(dialog->bodyLabel()->text(), fr.updateAvailable(QStringLiteral("0.2.0")));
        // The toolkit's own Cancel, in the interface's language.
        const QString cancel = standardCancelLabel(QStringLiteral("fr"));
        QCOMPARE(cancel, QStringLiteral("Annuler"));
        QTest::mouseClick(test::buttonLabelled(dialog, cancel), Qt::LeftButton);
        QTRY_VERIFY(!screen->isChecking());
        QVERIFY(sink.opened.isEmpty());

        // Accepted: the release's page goes to the browser, and nothing is fetched here.
        QTest::mouseClick(screen->updateRow(), Qt::LeftButton);
        QTRY_VERIFY(h.app().overlay().hasOpenPanel());
        // The second check opens a new dialog, so the pointer is fetched again; the one from the
        // declined round must not be used any more.
        dialog = qobject_cast<AlertDialog *>(h.app().overlay().topPanel());
        QTest::mouseClick(test::buttonLabelled(dialog, fr.updateOpenDownload()), Qt::LeftButton);
        // The whole list is compared, so this also proves that the declined round opened nothing
        // and the accepted one opened a single page.
        QTRY_COMPARE(sink.opened,
                     QList<QUrl>({QUrl(QStringLiteral("https://downloads.zarn.test/download/ZarnVPN-Setup.exe"))}));
        QTRY_VERIFY(!screen->isChecking());
    }

    void updateCheckFailsAloudAndRunsOnceAtATime()
    {
        // Captured by reference in the server's handler, so it is declared first and outlives the
        // server.
        bool answer = false;
        RawHttpServer backend([&answer](QTcpSocket *socket, const QByteArray &) {
            // Held until the test lets it go, then refused.
            auto *poll = new QTimer(socket);
            QObject::connect(poll, &QTimer::timeout, socket, [socket, &answer] {
                if (answer)
                    RawHttpServer::writeAndClose(socket, test::jsonAnswer("500 Internal Server Error",
                                                                          R"({"error":{"code":"internal"}})"));
            });
            poll->start(10);
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(test::waitForSplash(h));
        // The screen is built directly on the app's services, without signing up, since this
        // backend answers nothing but an error. Declared after the harness, it is destroyed before
        // the services it uses.
        SettingsScreen screen(h.app().services());
        screen.resize(600, 900);
        screen.show();
        QTRY_VERIFY(screen.updateRow()->height() > 0);
        QTest::mouseClick(screen.updateRow(), Qt::LeftButton);
        QVERIFY(screen.isChecking());
        QVERIFY(!screen.updateRow()->isEnabled());
        // Two ways to start a second check: a click on the row, now disabled, and a direct call
        // that passes the row by. The call shows that the check has its own guard and does not
        // rely on the disabled row.
        QTest::mouseClick(screen.updateRow(), Qt::LeftButton);
        screen.checkForUpdate();
        QTRY_COMPARE(backend.requests().size(), 1);
        // A second request would need a moment to arrive, so the count is read again after 100 ms.
        // It covers all requests to this server, so starting the app must not have sent one
        // either.
        QTest::qWait(100);
        QCOMPARE(backend.requests().size(), 1);
        QCOMPARE(test::requestLine(backend.requests().front()), QByteArray("GET /v1/app/latest"));
        // Lets the held request go. The 500 has to end the check, show the failure message and
        // make the row usable again, so that the user can retry.
        answer = true;
        QTRY_VERIFY(!screen.isChecking());
        QCOMPARE(h.app().overlay().currentMessage(), english().updateFailed());
        QVERIFY(screen.updateRow()->isEnabled());
    }

    void anUnreachableBackendFailsTheCheck()
    {
        FrameHarness h;
        h.apiBaseUrl = test::unreachableUrl();
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(test::waitForSplash(h));
        SettingsScreen screen(h.app().services());
        screen.resize(600, 900);
        screen.show();
        QTRY_VERIFY(screen.updateRow()->height() > 0);
        QTest::mouseClick(screen.updateRow(), Qt::LeftButton);
        // The normal wait of Qt Test is five seconds; this one is longer because a connection that
        // cannot be made may take more time to give up. The message is the same as for an error
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isChecking(), 20000);
        QCOMPARE(h.app().overlay().currentMessage(), english().updateFailed());
    }

    void aCheckAfterTheScreenClosedShowsNothing()
    {
        // The answer comes 200 ms after the request, long after the screen is gone, so it arrives
        // with nobody left to show it.
        RawHttpServer backend([](QTcpSocket *socket, const QByteArray &) {
            QTimer::singleShot(200, socket, [socket] {
                RawHttpServer::writeAndClose(socket, test::jsonAnswer("200 OK", R"({"windows":{}})"));
            });
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QString error;
        QVERIFY2(h.start(&error), qPrintable(error));
        QVERIFY(test::waitForSplash(h));
        // Created with new and deleted by hand, so that the screen ends in the middle of its own
        // check.
        auto *screen = new SettingsScreen(h.app().services());
        screen->checkForUpdate();
        delete screen;
        // The request still reaches the server although the screen was deleted right after asking,
        // so the test does cover a late answer and not a check that never began.
        QTRY_COMPARE(backend.requests().size(), 1);
        // Twice the server's delay, so the answer has been sent and handled before the test looks
        // for a message.
        QTest::qWait(400);
        QCOMPARE(h.app().overlay().currentMessage(), QString());
    }
};

} // namespace
} // namespace zarn

// Defines main, so it stands outside the namespaces and names the class in full. The moc file is
// included after it because the classes with Q_OBJECT are declared in this source file and not in
// a header.
QTEST_MAIN(zarn::SettingsScreenTest)
#include "settings_screen_test.moc"
