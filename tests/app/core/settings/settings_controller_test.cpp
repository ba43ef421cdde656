/*
 * Runs the settings controller against real preference files in a temporary directory and checks
 * what it reads, writes and signals. Each test writes INI text to a new file, opens a
 * PreferenceStore on it and builds a SettingsController on that store. Values are compared as
 * text, which lets one table cover fields of different types. Stored values are checked by opening
 * the file again, so a change that stayed in memory does not pass. Setters return coroutine tasks,
 * which succeeds() and runTask() carry to their end.
 */
#include "app/core/settings/settings_controller.h"
#include "app/core/settings/settings_keys.h"
#include "disk_copy.h"
#include "run_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace zarn;

namespace {

// The quotes keep an empty string apart from a missing one: the first gives a pair of quotes, the
// second the bare word none.
QString text(const std::optional<QString> &value)
{
    return value ? QStringLiteral("\"%1\"").arg(*value) : QStringLiteral("none");
}

// Pass a QString, not a string literal, to reach the other overload: a const char pointer converts
// to bool by a built-in conversion, which wins over building an optional.
QString text(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Every field of the controller as text, so that one table can check any of them.
QMap<QString, QString> fieldsOf(const SettingsController &s)
{
    // A new setting needs an entry here and in the defaults test, which compares the whole map.
    // Looking up a name that is not in the map gives an empty string, not an error.
    return {
        {"locale", text(s.locale())},
        {"themeMode", QString::fromLatin1(toString(s.themeMode()))},
        {"autoConnect", text(s.autoConnect())},
        {"killSwitch", text(s.killSwitch())},
        {"chinaDirect", text(s.chinaDirect())},
        {"autoReconnect", text(s.autoReconnect())},
        {"startMinimized", text(s.startMinimized())},
        {"notifications", text(s.notifications())},
        {"autoSelect", text(s.autoSelect())},
        {"ghost", text(s.ghost())},
        {"selectedServerId", text(s.selectedServerId())},
        {"favorites", s.favorites().join(u'|')},
        {"bandwidth", QString::fromLatin1(toString(s.bandwidth()))},
        {"windowsMixedStack", text(s.windowsMixedStack())},
    };
}

// The stored form of a key, as text, read back from disk.
QString storedText(const PreferenceStore &store, const char *key)
{
    // A second store on the same path sees only what has reached the file, not what the first one
    // holds in memory.
    const auto disk = reopenFromDisk(store.filePath());
    const QString name = QString::fromLatin1(key);
    // The getters are typed, so each kind is tried in turn. Strings come back bare and lists in
    // brackets, so a stored list [a] differs from the string a.
    if (const auto value = disk->getString(name))
        return *value;
    if (const auto value = disk->getBool(name))
        return text(*value);
    if (const auto value = disk->getStringList(name))
        return QStringLiteral("[%1]").arg(value->join(u'|'));
    return QStringLiteral("<absent>");
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them on one instance. A slot
// whose name ends in _data fills the table for the slot of the same name without the suffix, which
// then runs once per row.
class SettingsControllerTest : public QObject {
    Q_OBJECT

private:
    // A preference file made of `ini` text, as an earlier version or a hand edit left it.
    QString profileWith(const QByteArray &ini)
    {
        // The counter gives each call its own file, so no test or row sees settings left by
        // another.
        const QString file = m_dir.filePath(QStringLiteral("profile-%1.ini").arg(++m_files));
        QFile out(file);
        if (out.open(QIODevice::WriteOnly))
            out.write(ini);
        // The QFile closes as it goes out of scope, which flushes the text before the caller opens
        // a store on the path.
        return file;
    }

    // Removes the directory with all profiles when the test object is destroyed.
    QTemporaryDir m_dir;
    int m_files = 0;

private slots:
    void aFreshProfileHasTheDefaults()
    {
        PreferenceStore store(profileWith(""));
        SettingsController settings(store);
        const QMap<QString, QString> expected{
            {"locale", "none"},
            {"themeMode", "dark"},
            {"autoConnect", "false"},
            {"killSwitch", "true"},
            {"chinaDirect", "true"},
            {"autoReconnect", "true"},
            {"startMinimized", "false"},
            {"notifications", "true"},
            {"autoSelect", "false"},
            {"ghost", "false"},
            {"selectedServerId", "none"},
            {"favorites", ""},
            {"bandwidth", "auto"},
            {"windowsMixedStack", "false"},
        };
        // Comparing the whole map also catches a field that was added to fieldsOf without a
        // default here.
        QCOMPARE(fieldsOf(settings), expected);
    }

    void storedValuesAreRead_data()
    {
        // Column names and types must match the QFETCH lines of storedValuesAreRead; Qt Test
        // checks them at run time, not at compile time.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::newRow("locale zh") << QByteArray("[string]\nsettings.locale=zh\n") << "locale"
                                   << "\"zh\"";
        // Locales that are not supported, the word system and a wrong letter case all read as no
        // choice, just like a missing key.
        QTest::newRow("locale unsupported") << QByteArray("[string]\nsettings.locale=de\n") << "locale"
                                            << "none";
        QTest::newRow("locale system") << QByteArray("[string]\nsettings.locale=system\n") << "locale"
                                       << "none";
        QTest::newRow("locale wrong case") << QByteArray("[string]\nsettings.locale=ZH\n") << "locale"
                                           << "none";
        QTest::newRow("theme light") << QByteArray("[string]\nsettings.theme=light\n") << "themeMode"
                                     << "light";
        QTest::newRow("theme system") << QByteArray("[string]\nsettings.theme=system\n") << "themeMode"
                                      << "system";
        // An unknown theme name falls back to the default, dark.
        QTest::newRow("theme unknown") << QByteArray("[string]\nsettings.theme=blue\n") << "themeMode"
                                       << "dark";
        // False is used because the default is true: only a value really read from the file can
        // give this result.
        QTest::newRow("flag stored") << QByteArray("[bool]\nsettings.killSwitch=false\n") << "killSwitch"
                                     << "false";
        // The section carries the type. A false under [string] is not a flag, so the default true
        // remains.
        QTest::newRow("flag as text is no flag")
            << QByteArray("[string]\nsettings.killSwitch=false\n") << "killSwitch"
            << "true";
        QTest::newRow("legacy ghost mode") << QByteArray("[string]\nsettings.connectMode=ghost\n") << "ghost"
                                           << "true";
        // The old connectMode key counts only while settings.ghost is absent; a stored false is a
        // decision and must not be overruled by it.
        QTest::newRow("stored ghost wins over legacy")
            << QByteArray("[string]\nsettings.connectMode=ghost\n[bool]\nsettings.ghost=false\n") << "ghost"
            << "false";
        QTest::newRow("legacy pin is not ghost")
            << QByteArray("[string]\nsettings.connectMode=pin\n") << "ghost"
            << "false";
        QTest::newRow("legacy mode leaves smart choice alone")
            << QByteArray("[string]\nsettings.connectMode=smart\n") << "autoSelect"
            << "false";
        QTest::newRow("legacy speed")
            << QByteArray("[string]\nsettings.connectionSpeed=mbps60\n") << "bandwidth"
            << "mbps60";
        QTest::newRow("new speed wins")
            << QByteArray("[string]\nsettings.bandwidth=adaptive\nsettings.connectionSpeed=mbps30\n")
            << "bandwidth"
            << "adaptive";
        // An explicit auto is a choice too. Treating it as not set would let the old key bring
        // back mbps30.
        QTest::newRow("new speed auto wins too")
            << QByteArray("[string]\nsettings.bandwidth=auto\nsettings.connectionSpeed=mbps30\n")
            << "bandwidth"
            << "auto";
        // Profile names are case-sensitive, so this one is unknown and gives auto.
        QTest::newRow("speed in capitals")
            << QByteArray("[string]\nsettings.bandwidth=MBPS60\n") << "bandwidth"
            << "auto";
        QTest::newRow("selected server")
            << QByteArray("[string]\nsettings.selectedServerId=jp-tokyo\n") << "selectedServerId"
            << "\"jp-tokyo\"";
        // The first occurrence keeps its place: b, a, b becomes b, a.
        QTest::newRow("favourites collapse duplicates")
            << QByteArray("[list]\nsettings.favorites=b, a, b\n") << "favorites"
            << "b|a";
    }

    void storedValuesAreRead()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        PreferenceStore store(profileWith(ini));
        SettingsController settings(store);
        QCOMPARE(fieldsOf(settings).value(field), expected);
    }

    // Each setter changes its field, writes its key and only then tells listeners: at the signal the
    // value is already on disk.
    void settersPersistBeforeTheyNotify_data()
    {
        using Setter = std::function<QCoro::Task<>(SettingsController &)>;
        QTest::addColumn<Setter>("setter");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        namespace k = settings_keys;
        // Converts the literals to QString, because the data streamed into a row must have exactly
        // the type of its column.
        const auto row = [](const char *name, Setter setter, const char *field, const char *expected,
                            const char *key, const char *stored) {
            QTest::newRow(name) << setter << QString(field) << QString(expected) << QString(key)
                                << QString(stored);
        };
        // Apart from "locale none", the rows set a value that differs from the default, so a
        // setter that does nothing fails on the field.
        row(
            "theme", [](auto &s) { return s.setThemeMode(ThemeMode::light); }, "themeMode", "light", k::theme,
            "light");
        row(
            "locale", [](auto &s) { return s.setLocale(QStringLiteral("fr")); }, "locale", "\"fr\"",
            k::locale, "fr");
        // No locale is stored as the word system, not by removing the key, and the signal is
        // expected although the field was already none.
        row(
            "locale none", [](auto &s) { return s.setLocale(std::nullopt); }, "locale", "none", k::locale,
            "system");
        row(
            "start minimised", [](auto &s) { return s.setStartMinimized(true); }, "startMinimized", "true",
            k::startMinimized, "true");
        row(
            "notifications", [](auto &s) { return s.setNotifications(false); }, "notifications", "false",
            k::notifications, "false");
        row(
            "mixed stack", [](auto &s) { return s.setWindowsMixedStack(true); }, "windowsMixedStack", "true",
            k::windowsMixedStack, "true");
        row(
            "bandwidth", [](auto &s) { return s.setBandwidth(BandwidthProfile::mbps100); }, "bandwidth",
            "mbps100", k::bandwidth, "mbps100");
        row(
            "auto reconnect", [](auto &s) { return s.setAutoReconnect(false); }, "autoReconnect", "false",
            k::autoReconnect, "false");
        row(
            "china direct", [](auto &s) { return s.setChinaDirect(false); }, "chinaDirect", "false",
            k::chinaDirect, "false");
        row(
            "kill switch", [](auto &s) { return s.setKillSwitch(false); }, "killSwitch", "false",
            k::killSwitch, "false");
        row(
            "auto connect", [](auto &s) { return s.setAutoConnect(true); }, "autoConnect", "true",
            k::autoConnect, "true");
        row(
            "ghost", [](auto &s) { return s.setGhost(true); }, "ghost", "true", k::ghost, "true");
        row(
            "auto select", [](auto &s) { return s.setAutoSelect(true); }, "autoSelect", "true", k::autoSelect,
            "true");
        row(
            "selected server", [](auto &s) { return s.setSelectedServerId(QStringLiteral("uk-london")); },
            "selectedServerId", "\"uk-london\"", k::selectedServerId, "uk-london");
        // Starting from an empty list, one toggle adds the server. The field shows the bare id,
        // the stored form has the brackets of a list.
        row(
            "favourite", [](auto &s) { return s.toggleFavorite(QStringLiteral("jp-tokyo")); }, "favorites",
            "jp-tokyo", k::favorites, "[jp-tokyo]");
    }

    void settersPersistBeforeTheyNotify()
    {
        using Setter = std::function<QCoro::Task<>(SettingsController &)>;
        QFETCH(Setter, setter);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        PreferenceStore store(profileWith(""));
        SettingsController settings(store);
        QStringList seenAtSignal;
        // Sender and receiver live in one thread, so the lambda runs inside the emit and sees the
        // file as it is at that moment. Reading it after the setter returned would not prove the
        // order.
        connect(&settings, &SettingsController::changed, this, [&] {
            seenAtSignal << fieldsOf(settings).value(field) << storedText(store, key.toLatin1().constData());
        });
        QVERIFY(succeeds(setter(settings)));
        // The list must hold exactly one pair, so a missing signal fails, and so does a second
        // one.
        QCOMPARE(seenAtSignal, (QStringList{expected, stored}));

        // And the next start reads it back.
        const auto disk = reopenFromDisk(store.filePath());
        // The controller is built on the reopened store, so the value can come only from the file.
        SettingsController later(*disk);
        QCOMPARE(fieldsOf(later).value(field), expected);
    }

    void setLocaleNoneFollowsTheSystemNextTime()
    {
        // Starts from a real choice, so that going back to none is a visible change.
        PreferenceStore store(profileWith("[string]\nsettings.locale=ru\n"));
        SettingsController settings(store);
        QCOMPARE(settings.locale(), QString("ru"));
        QVERIFY(succeeds(settings.setLocale(std::nullopt)));
        const auto disk = reopenFromDisk(store.filePath());
        QCOMPARE(SettingsController(*disk).locale(), std::nullopt);
    }

    void anEmptySelectionRemovesTheKey()
    {
        PreferenceStore store(profileWith(""));
        SettingsController settings(store);
        QVERIFY(succeeds(settings.setSelectedServerId(QStringLiteral("jp-tokyo"))));
        // Clearing the selection leaves an empty string in the running controller but removes the
        // key, so the next start reports none rather than an empty id.
        QVERIFY(succeeds(settings.setSelectedServerId(QString())));
        QCOMPARE(settings.selectedServerId(), QString(""));
        QCOMPARE(storedText(store, settings_keys::selectedServerId), QString("<absent>"));
        const auto disk = reopenFromDisk(store.filePath());
        QCOMPARE(SettingsController(*disk).selectedServerId(), std::nullopt);
    }

    void togglingTwiceRestoresTheFavourites()
    {
        PreferenceStore store(profileWith("[list]\nsettings.favorites=a, b\n"));
        SettingsController settings(store);
        // A toggle appends an id that is missing and removes one that is present, so c comes and
        // goes at the end and leaves a, b as before.
        QVERIFY(succeeds(settings.toggleFavorite(QStringLiteral("c"))));
        QCOMPARE(settings.favorites(), (QStringList{"a", "b", "c"}));
        QVERIFY(settings.isFavorite(QStringLiteral("c")));
        QVERIFY(succeeds(settings.toggleFavorite(QStringLiteral("c"))));
        QCOMPARE(settings.favorites(), (QStringList{"a", "b"}));
        QVERIFY(!settings.isFavorite(QStringLiteral("c")));
        QCOMPARE(storedText(store, settings_keys::favorites), QString("[a|b]"));

        // Removing one from the middle keeps the others in their order.
        QVERIFY(succeeds(settings.toggleFavorite(QStringLiteral("a"))));
        // Toggling off and on again does not restore the position: a, b becomes b, then b, a.
        QVERIFY(succeeds(settings.toggleFavorite(QStringLiteral("a"))));
        QCOMPARE(settings.favorites(), (QStringList{"b", "a"}));
        QCOMPARE(storedText(store, settings_keys::favorites), QString("[b|a]"));
    }

    void aFailedWriteThrowsAndKeepsTheNewValue()
    {
        // An ordinary file stands where the store needs a directory, so the preference file cannot
        // be created. Unlike removed permissions, this also holds for a privileged user.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QFile block(blocker);
        QVERIFY(block.open(QIODevice::WriteOnly));
        block.close();
        PreferenceStore store(blocker + QStringLiteral("/prefs.ini"));
        SettingsController settings(store);
        QSignalSpy changed(&settings, &SettingsController::changed);
        // runTask hands back how the task ended, so the exception can be checked by type and the
        // state looked at afterwards.
        const auto end = runTask(settings.setGhost(true));
        QVERIFY(end.failedWith<PreferenceWriteError>());
        // The field changes before the write and is not rolled back, while the signal comes after
        // the write and so is not sent.
        QVERIFY(settings.ghost());
        QCOMPARE(changed.count(), 0);
    }

    void bandwidthProfilesHaveTheirLabelsAndCaps()
    {
        struct Row {
            BandwidthProfile profile;
            const char *name;
            const char *label;
            std::optional<BandwidthCaps> caps;
        };
        // The order must be that of kBandwidthProfiles, since the loop compares by index. Auto and
        // adaptive carry no caps.
        const Row rows[] = {
            {BandwidthProfile::auto_, "auto", "Auto (recommended)", std::nullopt},
            {BandwidthProfile::mbps30, "mbps30", "30 Mbit/s", BandwidthCaps{15, 30}},
            {BandwidthProfile::mbps60, "mbps60", "60 Mbit/s", BandwidthCaps{20, 60}},
            {BandwidthProfile::mbps100, "mbps100", "100 Mbit/s", BandwidthCaps{40, 100}},
            {BandwidthProfile::mbps200, "mbps200", "200 Mbit/s", BandwidthCaps{60, 200}},
            {BandwidthProfile::adaptive, "adaptive", "Adaptive (BBR)", std::nullopt},
        };
        // QCOMPARE leaves the function on a mismatch, so the loop never indexes past the end of
        // the shorter array. A profile added without a row here stops at this line.
        QCOMPARE(std::size(rows), kBandwidthProfiles.size());
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const Row &row = rows[i];
            QVERIFY(kBandwidthProfiles[i] == row.profile);
            QCOMPARE(toString(row.profile), std::string_view(row.name));
            QCOMPARE(bandwidthLabel(row.profile), std::string_view(row.label));
            QVERIFY(bandwidthCaps(row.profile) == row.caps);
            // Name and profile must convert both ways, because the name is what the preference
            // file stores.
            QVERIFY(bandwidthProfileFromString(row.name) == row.profile);
        }
        QVERIFY(!bandwidthProfileFromString("Mbps30"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(SettingsControllerTest)
#include "settings_controller_test.moc"
