/*
 * Checks three text rules: which strings count as an email address, how a host name becomes a
 * device name, and how a JSON object becomes a device record. For each rule a slot ending in _data
 * fills a table, and Qt Test then runs the slot of the same name once per row. The two are tied by
 * column names and types alone, so a change to a column has to be made in both. One test without a
 * table compares the name found for the machine it runs on with the same naming rules.
 */
#include "app/core/auth/auth_controller.h"
#include "app/core/auth/device_name.h"
#include "app/core/auth/device_record.h"

#include <QSysInfo>
#include <QTest>

using namespace zarn;

// The lastSeen column passes through Qt's meta-type system, which has to know this type. The
// declaration must stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

class AuthRecordsTest : public QObject {
    Q_OBJECT

private slots:
    void emailAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ann@example.com" << true;
        // Blanks and line ends around the address are ignored; the rows below show that the same
        // characters inside it are refused.
        QTest::newRow("surrounding spaces") << "  ann@example.com \n" << true;
        QTest::newRow("subdomain") << "a.b+c@mail.example.co.uk" << true;
        QTest::newRow("no dot after @") << "ann@example" << false;
        QTest::newRow("dot right after @") << "ann@.com" << false;
        QTest::newRow("nothing after the dot") << "ann@example." << false;
        QTest::newRow("space inside") << "ann smith@example.com" << false;
        // U+00A0 is not an ASCII space, so a check for the plain space character alone would let
        // this row through.
        QTest::newRow("no-break space inside") << QStringLiteral("ann\u00a0x@example.com") << false;
        QTest::newRow("two @") << "ann@b@example.com" << false;
        QTest::newRow("empty local part") << "@example.com" << false;
        // Both lines would pass on their own, so the whole text has to match, not one line of it.
        QTest::newRow("line break inside") << "ann@example.com\nx@y.z" << false;
        QTest::newRow("empty") << "" << false;
    }

    void emailAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(AuthController::isValidEmail(text), valid);
    }

    void deviceNames_data()
    {
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("name");
        QTest::newRow("host name") << "ann-laptop"
                                   << "ann-laptop";
        QTest::newRow("trimmed") << "  ann-laptop \t"
                                 << "ann-laptop";
        QTest::newRow("localhost") << "localhost"
                                   << "Windows PC";
        QTest::newRow("localhost in capitals") << "LOCALHOST"
                                               << "Windows PC";
        QTest::newRow("empty") << ""
                               << "Windows PC";
        // Trimming comes before the test for emptiness: three spaces trim to nothing, and nothing
        // gives the fallback.
        QTest::newRow("spaces only") << "   "
                                     << "Windows PC";
        QTest::newRow("50 characters give 40") << QString(50, u'x') << QString(40, u'x');
        // Exactly at the limit nothing may be cut.
        QTest::newRow("40 characters stay") << QString(40, u'y') << QString(40, u'y');
        // A character of two UTF-16 units at the cut is dropped whole.
        QTest::newRow("no half character")
            << QString(39, u'z') + QStringLiteral("🙂🙂") << QString(39, u'z');
    }

    void deviceNames()
    {
        QFETCH(QString, hostName);
        QFETCH(QString, name);
        // The fallback is passed in, so the expected names are the same on every platform.
        QCOMPARE(deviceNameFromHostName(hostName, QStringLiteral("Windows PC")), name);
    }

    void fallbackNamesFollowThePlatform()
    {
        QCOMPARE(fallbackDeviceName(QStringLiteral("windows")), QString("Windows PC"));
        QCOMPARE(fallbackDeviceName(QStringLiteral("linux")), QString("Linux PC"));
        // This machine's name is its host name or this platform's fallback, never empty.
        const QString platform = defaultDevicePlatform();
        const QString name = resolveDeviceNameNow(platform);
        QVERIFY(!name.isEmpty());
        QVERIFY(name.size() <= 40);
        QVERIFY(name == fallbackDeviceName(platform) ||
                name == QSysInfo::machineHostName().trimmed().left(40));
    }

    void deviceRecordsFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QDateTime>>("lastSeen");
        // The odd 123 milliseconds make a loss of precision below one second show.
        const qint64 ms = 1714557600123; // 2024-05-01 10:00:00.123 UTC
        QTest::newRow("backend form")
            << QByteArray(R"({"id":"dev_1","platform":"linux","name":"box","lastSeen":1714557600123})")
            << "dev_1"
            << "linux"
            << "box" << std::optional(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
        QTest::newRow("absent and null") << QByteArray(R"({"platform":null})") << ""
                                         << ""
                                         << "" << std::optional<QDateTime>();
        // Scalars that are not strings turn into their JSON text: 42 gives "42" and true gives
        // "true".
        QTest::newRow("numbers and booleans as text")
            << QByteArray(R"({"id":42,"platform":true,"name":1.5})") << "42"
            << "true"
            << "1.5" << std::optional<QDateTime>();
        // Cut, not rounded: rounding would give a value ending in 124.
        QTest::newRow("fractional milliseconds are cut")
            << QByteArray(R"({"lastSeen":1714557600123.9})") << ""
            << ""
            << "" << std::optional(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
        QTest::newRow("ISO text in UTC") << QByteArray(R"({"lastSeen":"2024-05-01T10:00:00.123Z"})") << ""
                                         << ""
                                         << "" << std::optional(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
        // 12:00 at +02:00 is 10:00 UTC, the same instant as ms; 7200 is the offset in seconds.
        QTest::newRow("ISO text with offset")
            << QByteArray(R"({"lastSeen":"2024-05-01T12:00:00.123+02:00"})") << ""
            << ""
            << "" << std::optional(QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, 7200));
        QTest::newRow("unparsable text") << QByteArray(R"({"lastSeen":"yesterday"})") << ""
                                         << ""
                                         << "" << std::optional<QDateTime>();
        // A boolean must not pass for the number 1, which would give a date in 1970.
        QTest::newRow("boolean") << QByteArray(R"({"lastSeen":true})") << ""
                                 << ""
                                 << "" << std::optional<QDateTime>();
        // 1e300 does not fit in 64 bits, and C++ leaves such a conversion undefined, so the range
        // has to be checked before converting.
        QTest::newRow("far out of range") << QByteArray(R"({"lastSeen":1e300})") << ""
                                          << ""
                                          << "" << std::optional<QDateTime>();
    }

    void deviceRecordsFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, id);
        QFETCH(QString, platform);
        QFETCH(QString, name);
        QFETCH(std::optional<QDateTime>, lastSeen);
        const DeviceRecord record = DeviceRecord::fromJson(Json::parse(json.toStdString()));
        QCOMPARE(record.id, id);
        QCOMPARE(record.platform, platform);
        QCOMPARE(record.name, name);
        // Compared first, because the dereferences below need both sides to hold a value.
        QCOMPARE(record.lastSeen.has_value(), lastSeen.has_value());
        if (lastSeen) {
            // Equality of QDateTime looks at the instant only, hence the separate check of the
            // time spec.
            QCOMPARE(*record.lastSeen, *lastSeen);
            QCOMPARE(record.lastSeen->timeSpec(), lastSeen->timeSpec()); // the zone it carries is shown
        }
    }
};

QTEST_GUILESS_MAIN(AuthRecordsTest)
#include "auth_records_test.moc"
