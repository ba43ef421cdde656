// The rules behind the home and locations screens, without a window: the words for the tunnel's
// state, what a failed connect says, the session clock, how latencies are shown, and how the
// locations list filters, sorts and groups.
#include "app/features/home/home_texts.h"
#include "app/features/home/session_clock.h"
#include "app/features/locations/location_list.h"
#include "app/foundation/zarn_scheme.h"
#include "app/widgets/latency/latency_display.h"

#include <QApplication>
#include <QTest>

namespace zarn {
namespace {

// Checks the plain functions and the clock that the home and locations screens draw their texts,
// colours and rows from. Tests hand in hand-built values, mostly servers made by node(), and
// compare the results with the English catalogue or with rows flattened to text by ids() and
// describe(). Nothing here needs a network or a signed-in user. Much of the data sits on either
// side of a limit, so moving a threshold in the code by one makes a case fail.
const L &en()
{
    return lookupL(QStringLiteral("en"));
}

// Builds a server with just the fields these rules read. The region is derived from the country
// code, so a test chooses a group by its code; a ping of -1 stands for a server that was not
// measured.
ServerNode node(std::string id, std::string name, std::string cc, int pingMs, std::set<ServerTag> tags = {})
{
    ServerNode n;
    n.id = std::move(id);
    n.name = std::move(name);
    n.cc = std::move(cc);
    // Reads the code from the new object, because the parameter has already been moved from.
    n.region = regionForCc(n.cc);
    n.pingMs = pingMs;
    n.tags = std::move(tags);
    return n;
}

QStringList ids(const std::vector<ServerNode> &servers)
{
    QStringList out;
    for (const ServerNode &s : servers)
        out << QString::fromStdString(s.id);
    return out;
}

// Rows as text: "*" the fastest card with its server, "#Label(n)" a heading, else a server id.
QStringList describe(const std::vector<LocationRow> &rows)
{
    QStringList out;
    for (const LocationRow &row : rows) {
        switch (row.kind) {
        case LocationRow::Kind::fastest:
            out << QStringLiteral("*") + QString::fromStdString(row.server.id);
            break;
        case LocationRow::Kind::header:
            // The count belongs to the expected text, so a heading that disagrees with the rows
            // below it fails the comparison.
            out << QStringLiteral("#%1(%2)").arg(row.label).arg(row.count);
            break;
        case LocationRow::Kind::server:
            out << QString::fromStdString(row.server.id);
            break;
        }
    }
    return out;
}

} // namespace

// A slot ending in _data fills the table for the test of the same name, which then runs once for
// each row. QFETCH finds a column by name and needs the very type given to addColumn, so the two
// have to be changed together.
class ScreensLogicTest : public QObject {
    Q_OBJECT

private slots:
    void statusLineFollowsPhaseAndStage_data()
    {
        QTest::addColumn<std::optional<VpnStatus>>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRgb>("colour");
        using S = std::optional<VpnStatus>;
        // An empty optional, before any status has arrived, has to read the same as being
        // disconnected.
        QTest::newRow("no status yet") << S() << "Not connected" << tone::grey;
        QTest::newRow("connected") << S(VpnStatus{VpnPhase::connected, {}, {}}) << "Securely connected" << tone::green;
        QTest::newRow("connecting, no stage") << S(VpnStatus{VpnPhase::connecting, {}, {}}) << "Connecting\u2026"
                                              << tone::amber;
        QTest::newRow("selecting") << S(VpnStatus{VpnPhase::connecting, VpnStage::selecting, {}})
                                   << "Choosing the best route\u2026" << tone::amber;
        QTest::newRow("handshake") << S(VpnStatus{VpnPhase::connecting, VpnStage::handshake, {}})
                                   << "Handshaking\u2026" << tone::amber;
        QTest::newRow("encrypting") << S(VpnStatus{VpnPhase::connecting, VpnStage::encrypting, {}})
                                    << "Encrypting\u2026" << tone::amber;
        QTest::newRow("disconnecting") << S(VpnStatus{VpnPhase::disconnecting, {}, {}}) << "Disconnecting\u2026"
                                       << tone::amber;
        // The status line does not tell the error itself; the cause is worded by errorText(),
        // tested below.
        QTest::newRow("error reads as not connected")
            << S(VpnStatus{VpnPhase::error, {}, std::string("tun_busy")}) << "Not connected" << tone::grey;
    }

    void statusLineFollowsPhaseAndStage()
    {
        QFETCH(std::optional<VpnStatus>, status);
        QFETCH(QString, text);
        QFETCH(QRgb, colour);
        const StatusLine line = statusLine(en(), status);
        QCOMPARE(line.text, text);
        // The tones are plain QRgb numbers, so the colour is reduced to the same form before
        // comparing.
        QCOMPARE(line.colour.rgba(), colour);
    }

    void errorTextNamesTheCause()
    {
        const L &l = en();
        QCOMPARE(errorText(l, std::string("no_plugin")), l.errNoPlugin());
        // Two codes share one text: a missing core reads to the user like a missing plugin.
        QCOMPARE(errorText(l, std::string("missing_core")), l.errNoPlugin());
        QCOMPARE(errorText(l, std::string("no_endpoint")), l.noLiveLocations());
        QCOMPARE(errorText(l, std::string("need_admin")), l.errNeedAdmin());
        QCOMPARE(errorText(l, std::string("tun_busy")), l.errTunBusy());
        QCOMPARE(errorText(l, std::string("unreachable")), l.errUnreachable());
        QCOMPARE(errorText(l, std::string("connect_timeout")), l.errConnect());
        // Having no code gives the general connect text, the same as a timeout does.
        QCOMPARE(errorText(l, std::nullopt), l.errConnect());
    }

    void failedConnectSaysOnlyWhatTheBannerDoesNot_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message"); // empty: nothing shown
        const L &l = en();
        // An attempt replaced by a newer one is not a failure to report, so it yields no message.
        QTest::newRow("superseded") << "superseded" << QString();
        // For these codes connectFailureMessage() stays silent, even though errorText() has
        // wording for several of them; showing both would tell the user the same thing twice.
        for (const char *code : {"tunnel", "connect_timeout", "unreachable", "tun_busy", "need_admin", "no_plugin",
                                 "missing_core", "bad_args"})
            QTest::newRow(code) << code << QString();
        // This row and the next three hold raw technical detail: paths with either slash, a
        // library name, an exit status. Such text must not reach the user, and no general message
        // replaces it.
        QTest::newRow("a path") << "C:/Program Files/Zarn/sing-box.exe" << QString();
        QTest::newRow("a backslash path") << "C:\\Zarn\\sing-box.exe" << QString();
        QTest::newRow("a library") << "libcore.so.1 missing" << QString();
        QTest::newRow("an exit status") << "exit 3" << QString();
        QTest::newRow("network") << "network" << l.networkError();
        QTest::newRow("no locations") << "no_endpoint" << l.noLiveLocations();
        QTest::newRow("a code of its own") << "config_write" << l.errConnect();
        // An empty code is not the same as silence: it still produces the general connect text.
        QTest::newRow("no code at all") << "" << l.errConnect();
    }

    void failedConnectSaysOnlyWhatTheBannerDoesNot()
    {
        QFETCH(QString, code);
        QFETCH(QString, message);
        const std::optional<QString> shown = connectFailureMessage(en(), code.toStdString());
        QCOMPARE(shown.value_or(QString()), message);
        // Checked apart from the text, because value_or() makes a missing message and an empty one
        // look alike.
        QCOMPARE(shown.has_value(), !message.isEmpty());
    }

    void sessionClockKeepsCountingHours_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << "00:00:00";
        QTest::newRow("a minute") << qint64(61) << "00:01:01";
        // 3600 + 3540 + 59 is 7199 seconds, the last one before two hours, so minutes and seconds
        // are both at their highest.
        QTest::newRow("an hour") << qint64(3600 + 59 * 60 + 59) << "01:59:59";
        // 90000 seconds are more than a day, yet the hours go on to 25 and do not start again from
        // zero.
        QTest::newRow("past a day") << qint64(25 * 3600) << "25:00:00";
        // The hours are padded to two digits but not cut to two: 442804 seconds give 123 hours and
        // 4 seconds.
        QTest::newRow("past a hundred hours") << qint64(123 * 3600 + 4) << "123:00:04";
    }

    void sessionClockKeepsCountingHours()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatSessionClock(seconds), text);
    }

    void sessionClockCountsFromItsStart()
    {
        // A time in milliseconds that the test moves by hand. The clock reads it by reference, so
        // it is declared first and outlives the clock.
        qint64 now = 1'000'000;
        SessionClock clock(26);
        clock.setNow([&] { return now; });
        QCOMPARE(clock.text(), QStringLiteral("00:00:00"));
        QVERIFY(!clock.isTicking());
        clock.setStart(now);
        // Moves on by 90,001,500 ms. The odd half second is dropped, not rounded up, which leaves
        // 25 hours and 1 second.
        now += 25 * 3600 * 1000 + 1500;
        QCOMPARE(clock.text(), QStringLiteral("25:00:01"));
        clock.setStart(std::nullopt);
        QCOMPARE(clock.text(), QStringLiteral("00:00:00"));
        // It wakes only while it has a start and is on show.
        clock.show();
        // Being visible is not enough: the start was cleared above, so there is nothing to count.
        QVERIFY(!clock.isTicking());
        clock.setStart(now);
        QVERIFY(clock.isTicking());
        // Hiding stops the ticking although the start is still set.
        clock.hide();
        QVERIFY(!clock.isTicking());
    }

    void latencyColourBands_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("none") << -1 << tone::greyDim;
        // Zero is treated as no measurement, like -1, and must not come out as the quickest green.
        QTest::newRow("zero") << 0 << tone::greyDim;
        QTest::newRow("fast") << 79 << tone::green;
        // The limits are 80 and 200: 79 is still green, both 80 and 200 are amber, and 201 is the
        // first red.
        QTest::newRow("medium from 80") << 80 << tone::amber;
        QTest::newRow("medium to 200") << 200 << tone::amber;
        QTest::newRow("slow above 200") << 201 << tone::red;
    }

    void latencyColourBands()
    {
        QFETCH(int, ms);
        QFETCH(QRgb, colour);
        QCOMPARE(latencyColour(ms).rgba(), colour);
    }

    void shownLatencyHoldsThePinnedValue()
    {
        // The fleet's value of 120 differs from each pinned value below, so the text alone tells
        // which source was used.
        const ServerNode tokyo = node("jp-tokyo", "Tokyo", "JP", 120);
        // Nothing pinned: the server's own.
        QCOMPARE(shownLatency(tokyo, std::nullopt, false).text, QStringLiteral("120 ms"));
        // Pinned and still measuring: "…" whatever the fleet says.
        const PinnedPing measuring{"jp-tokyo", -1, true};
        // The dim grey goes with the dots, so a value still being measured carries no verdict on
        // speed.
        LatencyShown shown = shownLatency(tokyo, measuring, false);
        QCOMPARE(shown.text, QStringLiteral("\u2026"));
        QCOMPARE(shown.colour.rgba(), tone::greyDim);
        // Locked: the pinned value, not the fleet's.
        QCOMPARE(shownLatency(tokyo, PinnedPing{"jp-tokyo", 64, false}, false).text, QStringLiteral("64 ms"));
        // Pinned for another server: its own.
        QCOMPARE(shownLatency(tokyo, PinnedPing{"hk-hongkong", 64, false}, true).text, QStringLiteral("120 ms"));
        // 34 ms counts as nothing: "—", or "…" while the fleet is pinged; 35 is a measurement.
        QCOMPARE(shownLatency(node("a", "A", "JP", 34), std::nullopt, false).text, QStringLiteral("\u2014"));
        QCOMPARE(shownLatency(node("a", "A", "JP", 34), std::nullopt, true).text, QStringLiteral("\u2026"));
        QCOMPARE(shownLatency(node("a", "A", "JP", 35), std::nullopt, true).text, QStringLiteral("35 ms"));
    }

    void pingBarsByLatency()
    {
        // The pairs stand at both ends of each band: 35 to 119 lights four bars, 120 to 179 three,
        // 180 to 249 two, and 250 upwards one. Anything below 35 lights none.
        const std::pair<int, int> cases[] = {{-1, 0}, {34, 0}, {35, 4},  {119, 4}, {120, 3},
                                             {179, 3}, {180, 2}, {249, 2}, {250, 1}, {900, 1}};
        for (const auto &[ms, lit] : cases)
            QVERIFY2(litPingBars(ms) == lit, qPrintable(QString::number(ms)));
    }

    void filtersPassByLatencyAndTags()
    {
        // Each server carries a different tag and a different kind of latency: low, exactly at the
        // limit, and missing.
        const ServerNode fast = node("a", "A", "JP", 60, {ServerTag::gaming});
        const ServerNode premium = node("b", "B", "DE", 180, {ServerTag::premium});
        const ServerNode none = node("c", "C", "US", -1, {ServerTag::streaming});
        QVERIFY(passesFilter(fast, LocationFilter::lowLatency));
        QVERIFY(!passesFilter(premium, LocationFilter::lowLatency)); // 180 is not below 180
        QVERIFY(!passesFilter(none, LocationFilter::lowLatency));
        // 34 is far below the limit of 180 but too small to count as a measurement, so it fails
        // just as -1 does.
        QVERIFY(!passesFilter(node("d", "D", "US", 34), LocationFilter::lowLatency));
        QVERIFY(passesFilter(fast, LocationFilter::gaming));
        QVERIFY(passesFilter(premium, LocationFilter::premium));
        // The tag filters ignore latency: this server passes without ever having been measured.
        QVERIFY(passesFilter(none, LocationFilter::streaming));
        QVERIFY(!passesFilter(fast, LocationFilter::streaming));
        for (const ServerNode *s : {&fast, &premium, &none})
            QVERIFY(passesFilter(*s, LocationFilter::all));
    }

    void searchMatchesNameOrCountryCode()
    {
        // Covers the ways to match "jp": by code in capitals, by code in small letters, and inside
        // the name Ajpur, whose own code is IN. Singapore matches none of them.
        const std::vector<ServerNode> servers = {node("jp-tokyo", "Tokyo", "JP", 90), node("jp-osaka", "Osaka", "jp", 80),
                                                 node("sg", "Singapore", "SG", 40), node("ajp", "Ajpur", "IN", 70)};
        // The same with the texts kept by the list (made once per list of servers).
        const std::vector<SearchText> texts = searchTextsOf(servers);
        // The first pass gives no kept texts, the second gives the prepared ones. Both must find
        // the same servers, as the kept texts may save work but not change the result.
        for (const std::vector<SearchText> *kept : {static_cast<const std::vector<SearchText> *>(nullptr), &texts}) {
            // The expected order follows the pings, not the input: 70, 80, 90.
            QCOMPARE(ids(filterAndSort(servers, QStringLiteral("JP"), LocationFilter::all, kept)),
                     QStringList({"ajp", "jp-osaka", "jp-tokyo"}));
            QCOMPARE(ids(filterAndSort(servers, QStringLiteral("sINg"), LocationFilter::all, kept)),
                     QStringList({"sg"}));
            QCOMPARE(ids(filterAndSort(servers, QStringLiteral("zz"), LocationFilter::all, kept)), QStringList());
        }
        // The kept texts go with the servers by position, so there has to be exactly one for each,
        // in the same order.
        QCOMPARE(texts.size(), servers.size());
        // They are stored in small letters already, which lets a query in mixed case such as
        // "sINg" match.
        QCOMPARE(texts[0].name, QStringLiteral("tokyo"));
        QCOMPARE(texts[0].cc, QStringLiteral("jp"));
    }

    void unmeasuredServersSortLast()
    {
        // Sorted as plain numbers, -1 and 0 would come first. Both count as unmeasured, so 40 and
        // 300 go ahead of them.
        const std::vector<ServerNode> servers = {node("none", "N", "US", -1), node("zero", "Z", "US", 0),
                                                 node("slow", "S", "US", 300), node("quick", "Q", "US", 40)};
        QCOMPARE(ids(filterAndSort(servers, QString(), LocationFilter::all)),
                 QStringList({"quick", "slow", "none", "zero"}));
    }

    void groupsPutSavedFirstThenRegionsAsMet()
    {
        const L &l = en();
        // By ping the order is jp 40, hk 60, de 90, us 150, au 200. Walking down it meets Asia,
        // then Europe, the Americas and Global, which fixes the order of the headings; hk joins
        // the Asia group jp has opened. As a favourite, de is listed twice, under Saved and under
        // Europe.
        const std::vector<ServerNode> servers = {node("de", "Frankfurt", "DE", 90), node("us", "New York", "US", 150),
                                                 node("jp", "Tokyo", "JP", 40), node("au", "Sydney", "AU", 200),
                                                 node("hk", "Hong Kong", "HK", 60)};
        const std::vector<LocationRow> rows =
            buildLocationRows(servers, QString(), LocationFilter::all, {QStringLiteral("de")}, l);
        QCOMPARE(describe(rows), QStringList({"*jp", "#Saved(1)", "de", "#Asia(2)", "jp", "hk", "#Europe(1)", "de",
                                              "#Americas(1)", "us", "#Global(1)", "au"}));
        // "Global" is nobody's translation: it stays as it is in Chinese too.
        const std::vector<LocationRow> zh =
            buildLocationRows(servers, QString(), LocationFilter::all, {}, lookupL(QStringLiteral("zh")));
        QVERIFY(describe(zh).contains(QStringLiteral("#Global(1)")));
        QVERIFY(!describe(zh).contains(QStringLiteral("#Asia(2)")));
        QCOMPARE(regionLabel(l, "america"), l.regionAmericas());
        // The region's name is matched without regard to case, so capitals still find the
        // translated label.
        QCOMPARE(regionLabel(l, "EUROPE"), l.regionEurope());
    }

    void fastestCardOnlyWithAllAndNoQuery()
    {
        const L &l = en();
        const std::vector<ServerNode> servers = {node("jp", "Tokyo", "JP", 90, {ServerTag::gaming}),
                                                 node("hk", "Hong Kong", "HK", 60)};
        // The card takes the lowest ping, 60 against 90, and not the first server given.
        QCOMPARE(describe(buildLocationRows(servers, QString(), LocationFilter::all, {}, l)).front(),
                 QStringLiteral("*hk"));
        // The letter "o" occurs in both Tokyo and Hong Kong, so no server is lost; the card goes
        // away merely because there is a query.
        QCOMPARE(describe(buildLocationRows(servers, QStringLiteral("o"), LocationFilter::all, {}, l)).front(),
                 QStringLiteral("#Asia(2)"));
        // Comparing the whole list shows that the heading counts only servers that passed the
        // filter: one, not two.
        QCOMPARE(describe(buildLocationRows(servers, QString(), LocationFilter::gaming, {}, l)),
                 QStringList({"#Asia(1)", "jp"}));
        // Nothing passes: no rows at all, not even a heading.
        QVERIFY(buildLocationRows(servers, QString(), LocationFilter::streaming, {}, l).empty());
    }
};

} // namespace zarn

// The clock under test is a widget, so the main function generated here has to create a
// QApplication before the tests run. The class is declared in a source file, which is why the moc
// output is included below.
QTEST_MAIN(zarn::ScreensLogicTest)
#include "screens_logic_test.moc"
