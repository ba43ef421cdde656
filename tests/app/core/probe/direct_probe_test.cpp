// The direct probe: its decision path with scripted measurements, its statistics and floors, the
// bounded parallelism it runs under, and the real measurements against loopback listeners and the
// system's ping utility (the real one, and a stand-in on PATH that prints what a real one prints).
#include "host_test_support.h"
#include "probe_test_support.h"

#include "app/core/probe/direct_probe.h"
#include "app/core/probe/each_limited.h"
#include "app/core/probe/tcp_connect.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

namespace zarn::test {

namespace {

// A socket that connects the moment its attempt's time-out has fired, before the attempt resumes: the
// time-out stops watching the socket (which tells the socket), and the connection is queued right then.
class ConnectsRightAfterTheTimeOut : public QTcpSocket {
public:
    // Makes no network call. It just enters the connecting state, so an attempt on this socket
    // stays pending until its time-out, whatever host and port it is given.
    void connectToHost(const QString &, quint16, OpenMode, NetworkLayerProtocol) override
    {
        setSocketState(ConnectingState);
    }

protected:
    // Qt calls this when a signal of the socket loses a receiver, which is how the socket learns
    // that the attempt has stopped watching it.
    void disconnectNotify(const QMetaMethod &) override
    {
        // The state is tested first, so a disconnect outside the connecting state does not use up
        // the flag. The flag then lets the late connection happen once, however many receivers are
        // removed.
        if (state() != ConnectingState || std::exchange(m_connected, true))
            return;
        // Queued, so the state does not change inside the disconnect call itself but on a later
        // pass of the event loop. Having the socket as context drops the call if the socket is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this] {
            setSocketState(ConnectedState);
            // setSocketState announces nothing by itself, so the signal is emitted by hand, as a
            // real connection would do.
            emit stateChanged(ConnectedState);
        }, Qt::QueuedConnection);
    }

private:
    bool m_connected = false;
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test:
// it fills the table from which the slot of the same name fetches one row per run.
class DirectProbeTest : public QObject {
    Q_OBJECT

private slots:
    void decides_data();
    void decides();
    void runsBothConnectsAtOnce();
    void countsAttempts_data();
    void countsAttempts();
    void floorsByCountry_data();
    void floorsByCountry();
    void picksAndMedians();
    void refusalCountsOnlyWhenQuick_data();
    void refusalCountsOnlyWhenQuick();
    void eachLimitedRunsFourAtOnce();
    void eachLimitedHandlesShortLists();
    void tcpRttTimesARealConnect();
    void tcpRttGivesUpOnRefusalOrSilence();
    void connectSettlesOnceWhateverTheSocketSays();
    void aTimeOutStaysATimeOutWhenTheConnectionFollows();
    void icmpReadsBothOutputsOfTheUtility();
    void icmpAbandonsAHangingUtility();
    void icmpNeverPassesAnOptionAsHost();
    void icmpOnLoopbackIsBelowAnyFloor();

private:
    // A stand-in "ping" first on PATH for the duration of a test.
    struct FakePing {
        // Declared before the PATH guard, so it is destroyed after it: the folder still exists
        // while the guard goes away.
        host::test::TempFolder folder{"zarn-fake-ping"};
        std::optional<host::test::ScopedEnvironment> path;
        std::filesystem::path argsFile() const { return folder.path() / "args"; }
        std::filesystem::path pidFile() const { return folder.path() / "pid"; }
        // The script notes its process id and its arguments before it runs the body, so both files
        // exist even if the body hangs. An absent arguments file therefore means that the script
        // was never started.
        void install(const std::string &body)
        {
            const auto script = folder.path() / "ping";
            // The stream is a temporary and closes at the end of this statement. The script must
            // be complete and no longer open for writing before it is executed.
            std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pidFile().string() << "'\necho \"$@\" > '"
                                  << argsFile().string() << "'\n"
                                  << body << "\n";
            // A file created by a stream has no execute permission, and a lookup on PATH would
            // pass over it.
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
            // The new value is built before emplace destroys an earlier guard, so a second install
            // in one test may list the folder twice. The lookup still finds this script first.
            path.emplace("PATH", folder.path().string() + ":" + qEnvironmentVariable("PATH").toStdString());
        }
    };
};

// Scripted pings read "time-out=answer" and scripted connects "port/time-out=answer", in
// milliseconds. A step without an entry answers nothing, and -1 as the result means that no
// latency was found. The calls column lists the steps expected, in order.
void DirectProbeTest::decides_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("floor");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("pings");
    QTest::addColumn<QString>("connects");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("calls");

    // The steps taken when the first ping does not settle the matter: that ping, then a connect to
    // the server's own port and one to a companion port with a shorter time-out.
    const QStringList firstRound{"icmp 1000", "tcp 8443 1200", "tcp 443 1000"};
    QTest::newRow("a ping of 38 ms costs exactly one ping") << "relay.example" << 35 << 8443 << "1000=38"
                                                            << "" << 38 << QStringList{"icmp 1000"};
    QTest::newRow("a ping of 450 ms is still taken at once") << "relay.example" << 35 << 8443 << "1000=450"
                                                             << "" << 450 << QStringList{"icmp 1000"};
    // Nothing in the first round clears the floor, so there is nothing to confirm: the 2500 ms
    // ping is skipped and the 3000 ms one comes next.
    QTest::newRow("a reply under 1 ms is below the floor")
        << "relay.example" << 35 << 8443 << "1000=1"
        << "" << -1 << firstRound + QStringList{"icmp 3000"};
    QTest::newRow("a quick connect is taken") << "relay.example" << 35 << 8443 << ""
                                              << "8443/1200=60" << 60 << firstRound;
    // The 20 ms connect is faster but lies under the floor of 35, so it is dropped before the best
    // is chosen and 50 wins.
    QTest::newRow("the best connect that clears the floor wins")
        << "relay.example" << 35 << 8443 << ""
        << "8443/1200=20,443/1000=50" << 50 << firstRound;
    QTest::newRow("port 443 is paired with 80")
        << "relay.example" << 35 << 443 << ""
        << "80/1000=70" << 70 << QStringList{"icmp 1000", "tcp 443 1200", "tcp 80 1000"};
    // Unlike 450 ms above, 500 ms is not taken at once. The connects still run before the
    // confirming ping, and the smaller of the two agreeing values, 480, is the result.
    QTest::newRow("a slow ping confirmed by a second one gives the faster")
        << "relay.example" << 35 << 8443 << "1000=500,2500=480"
        << "" << 480 << firstRound + QStringList{"icmp 2500"};
    // The 35 % is taken of the smaller value: 341 * 0.35 + 40 = 159.35, and the two differ by 159,
    // so they agree.
    QTest::newRow("pings that agree just within 35 % + 40 ms")
        << "relay.example" << 35 << 8443 << "1000=500,2500=341"
        << "" << 341 << firstRound + QStringList{"icmp 2500"};
    // One millisecond less tips it: 340 * 0.35 + 40 = 159, but the difference is now 160. Taken of
    // the larger value, the allowance would be 215 and the pings would agree.
    QTest::newRow("pings that disagree fall through to the third")
        << "relay.example" << 35 << 8443 << "1000=500,2500=340,3000=700"
        << "" << 700 << firstRound + QStringList{"icmp 2500", "icmp 3000"};
    QTest::newRow("a second ping of 1200 ms after 500 disagrees")
        << "relay.example" << 35 << 8443 << "1000=500,2500=1200,3000=-1"
        << "" << -1 << firstRound + QStringList{"icmp 2500", "icmp 3000"};
    // The allowance is 600 * 0.35 + 40 = 250 and the connects differ by 100, so the faster one is
    // returned.
    QTest::newRow("a slow connect confirmed by a second one")
        << "relay.example" << 35 << 8443 << ""
        << "8443/1200=600,8443/2000=700" << 600 << firstRound + QStringList{"tcp 8443 2000"};
    // Here the difference is 900 against the same allowance of 250, so both connects are discarded
    // and the last ping decides alone.
    QTest::newRow("a slow connect that disagrees falls through to the third ping")
        << "relay.example" << 35 << 8443 << "3000=900"
        << "8443/1200=600,8443/2000=1500" << 900 << firstRound + QStringList{"tcp 8443 2000", "icmp 3000"};
    QTest::newRow("a connect of 2000 ms or more gets no second one")
        << "relay.example" << 35 << 8443 << ""
        << "8443/1200=2100" << -1 << firstRound + QStringList{"icmp 3000"};
    // The answers for 2500 and 2000 are scripted but must not be asked for: a value under the
    // floor is no candidate, so it gets no confirming step.
    QTest::newRow("a floor of 140 rejects 90 ms at every step")
        << "relay.example" << 140 << 8443 << "1000=90,2500=90,3000=90"
        << "8443/1200=90,8443/2000=90" << -1 << firstRound + QStringList{"icmp 3000"};
    // 20 ms would clear the floor of 15 that was passed in, and is rejected only because 35 is the
    // lowest floor applied.
    QTest::newRow("a floor below 35 is raised to 35") << "relay.example" << 15 << 8443 << "1000=20,3000=20"
                                                      << "" << -1 << firstRound + QStringList{"icmp 3000"};
    QTest::newRow("a third ping counts even when slow")
        << "relay.example" << 35 << 8443 << "3000=2900"
        << "" << 2900 << firstRound + QStringList{"icmp 3000"};
    // A ping of 38 ms is scripted, so both the -1 and the empty call list show that the probe
    // stopped before its first step.
    QTest::newRow("the host is trimmed, an empty one measures nothing") << "  \t" << 35 << 8443 << "1000=38"
                                                                        << "" << -1 << QStringList{};
}

void DirectProbeTest::decides()
{
    QFETCH(QString, host);
    QFETCH(int, floor);
    QFETCH(int, port);
    QFETCH(QString, pings);
    QFETCH(QString, connects);
    QFETCH(int, result);
    QFETCH(QStringList, calls);

    ScriptedSteps script;
    script.scriptPings(pings);
    script.scriptConnects(connects);
    QCOMPARE(QCoro::waitFor(probeLatency(host, floor, port, script.steps())), result);
    // The right result is not enough: this also catches an extra, missing or reordered step.
    QCOMPARE(script.calls(), calls);
}

void DirectProbeTest::runsBothConnectsAtOnce()
{
    ScriptedSteps script;
    // Holds each scripted answer back for a while. Without the delay the first connect could
    // finish before the second begins, and the overlap would not show.
    script.setAnswerDelay(50ms);
    script.scriptConnects("8443/1200=60");
    QCOMPARE(QCoro::waitFor(probeLatency("relay.example", 35, 8443, script.steps())), 60);
    QCOMPARE(script.maxConnectsInFlight(), 2);
}

// Answers separated by semicolons go to successive pings with the same time-out. An attempt costs
// one ping if the first is good and a second one, with 3000 ms, if it fails.
void DirectProbeTest::countsAttempts_data()
{
    QTest::addColumn<int>("floor");
    QTest::addColumn<QString>("pings");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("pingCount");

    QTest::newRow("three quick answers cost three pings") << 35 << "1000=90" << 90 << 0 << 3;
    // Attempts: 38, nothing (the first ping fails and so does the third), 60.
    QTest::newRow("the median of two is the larger") << 35 << "1000=38;-1;60,3000=-1" << 60 << 1 << 4;
    // Each of the three attempts gets 90 ms from both of its pings, under the floor each time,
    // which makes 3 * 2 = 6 pings and three failures.
    QTest::newRow("a US server at 90 ms under a floor of 140") << 140 << "1000=90,3000=90" << -1 << 3 << 6;
    QTest::newRow("nothing answers") << 35 << "" << -1 << 3 << 6;
}

void DirectProbeTest::countsAttempts()
{
    QFETCH(int, floor);
    QFETCH(QString, pings);
    QFETCH(int, ms);
    QFETCH(int, failed);
    QFETCH(int, pingCount);

    ScriptedSteps script;
    script.scriptPings(pings);
    const ProbeOutcome outcome =
        QCoro::waitFor(probeLatencyStats("relay.example", floor, 8443, script.steps()));
    // The sample count stays 3 when attempts fail: failures are counted among the samples, not
    // taken off them.
    QCOMPARE(outcome, (ProbeOutcome{ms, 3, failed}));
    QCOMPARE(script.pingCount(), pingCount);
}

void DirectProbeTest::floorsByCountry_data()
{
    QTest::addColumn<QString>("cc");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("floor");

    // Offsets from UTC are in seconds.
    const int china = 8 * 3600;
    QTest::newRow("US at +08:00") << "US" << china << 140;
    QTest::newRow("lower-case ca at +08:00") << "ca" << china << 140;
    QTest::newRow("GB at +08:00") << "GB" << china << 160;
    QTest::newRow("de at +08:00") << "de" << china << 160;
    QTest::newRow("NL at +08:00") << "NL" << china << 160;
    QTest::newRow("FR at +08:00") << "FR" << china << 160;
    QTest::newRow("IN at +08:00") << "IN" << china << 60;
    // This floor and the one for HK are below 35, so probeLatency raises them to 35 when it is
    // given them.
    QTest::newRow("JP at +08:00") << "JP" << china << 25;
    QTest::newRow("HK at +08:00") << "HK" << china << 15;
    QTest::newRow("SG at +08:00") << "SG" << china << 35;
    QTest::newRow("US at +09:00") << "US" << 9 * 3600 << 35;
    // Half an hour off is enough to get the general floor of 35: the offset is compared exactly,
    // not rounded to the hour.
    QTest::newRow("US at +08:30") << "US" << china + 1800 << 35;
    QTest::newRow("US at UTC") << "US" << 0 << 35;
}

void DirectProbeTest::floorsByCountry()
{
    QFETCH(QString, cc);
    QFETCH(int, offset);
    QFETCH(int, floor);
    QCOMPARE(chinaFloorMs(cc.toStdString(), offset), floor);
}

void DirectProbeTest::picksAndMedians()
{
    QCOMPARE(bestOf({}, 35), -1);
    QCOMPARE(bestOf({-1, 20, 34}, 35), -1);
    // The floor itself is accepted, while 20 is dropped although it is the smallest.
    QCOMPARE(bestOf({90, 35, 20}, 35), 35);
    QCOMPARE(bestOf({300, 150}, 140), 150);
    QCOMPARE(medianOf({}), -1);
    QCOMPARE(medianOf({70}), 70);
    // With an even count the upper of the two middle values is taken, not their mean: 80 here, and
    // 3 for the sorted 1, 2, 3, 4 below.
    QCOMPARE(medianOf({80, 40}), 80);
    QCOMPARE(medianOf({90, 40, 60}), 60);
    QCOMPARE(medianOf({4, 1, 3, 2}), 3);
}

// A refusal is an answer from the far end and can serve as a round trip if it comes soon enough.
// The limit is 40 % of the time-out, for example 480 of 1200, kept within the bounds that the last
// two rows test.
void DirectProbeTest::refusalCountsOnlyWhenQuick_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("result");

    QTest::newRow("refused after 30 ms of 1200") << 30 << 1200 << 30;
    QTest::newRow("refused at the limit 480 of 1200") << 480 << 1200 << 480;
    QTest::newRow("refused after 481 ms of 1200") << 481 << 1200 << -1;
    QTest::newRow("refused after 700 ms of 1200") << 700 << 1200 << -1;
    QTest::newRow("refused at once") << 0 << 1200 << -1;
    QTest::newRow("limit 400 of 1000") << 400 << 1000 << 400;
    QTest::newRow("limit 800 of 2000") << 801 << 2000 << -1;
    // 40 % of 150 is 60, which is raised to 80. The lower bound wins over the upper one, as 150 -
    // 200 would be negative.
    QTest::newRow("the limit is at least 80") << 80 << 150 << 80;
    // 40 % of 300 is 120, which is cut to 300 - 200 = 100, so 101 is too late.
    QTest::newRow("and at most timeout - 200") << 101 << 300 << -1;
}

void DirectProbeTest::refusalCountsOnlyWhenQuick()
{
    QFETCH(int, elapsed);
    QFETCH(int, timeout);
    QFETCH(int, result);
    QCOMPARE(refusalRtt(elapsed, timeout), result);
}

void DirectProbeTest::eachLimitedRunsFourAtOnce()
{
    std::vector<int> started;
    std::vector<int> finished;
    int inFlight = 0;
    int maxInFlight = 0;
    std::vector<int> items(10);
    std::iota(items.begin(), items.end(), 0);
    // A coroutine lambda reads its captures through the lambda object, so the object is a named
    // local that outlives all the tasks made from it.
    auto action = [&](int item) -> QCoro::Task<> {
        started.push_back(item);
        maxInFlight = std::max(maxInFlight, ++inFlight);
        // Waits of 10, 20 and 30 ms in turn make the places free up unevenly, so the limit is
        // tested while items overlap and not just in neat groups of four.
        co_await QCoro::sleepFor(std::chrono::milliseconds(10 + (item % 3) * 10));
        // Comes before the throw, so that the failing item does not stay counted as running and
        // distort the maximum.
        --inFlight;
        if (item == 3)
            throw std::runtime_error("one broken server");
        finished.push_back(item);
    };
    QCoro::waitFor(eachLimited(items, action));

    QCOMPARE(started, items);
    QCOMPARE(maxInFlight, 4);
    // Items end in the order of their waits, not of the list, so the result is sorted before it is
    // compared. Item 3 is missing because it throws before it is recorded, and the items after it
    // must still run.
    std::sort(finished.begin(), finished.end());
    QCOMPARE(finished, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
}

void DirectProbeTest::eachLimitedHandlesShortLists()
{
    int calls = 0;
    int inFlight = 0;
    int maxInFlight = 0;
    auto action = [&](int) -> QCoro::Task<> {
        ++calls;
        maxInFlight = std::max(maxInFlight, ++inFlight);
        co_await QCoro::sleepFor(10ms);
        --inFlight;
    };
    // An empty list must still complete: if the task never finished, waitFor would not return.
    QCoro::waitFor(eachLimited(std::vector<int>{}, action));
    QCOMPARE(calls, 0);
    QCoro::waitFor(eachLimited(std::vector<int>{1, 2}, action));
    QCOMPARE(calls, 2);
    // Two items fill two of the four places, and both must run at the same time.
    QCOMPARE(maxInFlight, 2);
}

void DirectProbeTest::tcpRttTimesARealConnect()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QElapsedTimer watch;
    watch.start();
    const int ms = QCoro::waitFor(tcpRtt("127.0.0.1", listener.serverPort(), 1200));
    // The watch starts before the call, so its reading is an upper bound. Zero is allowed, since a
    // loopback connect can take less than a millisecond.
    QVERIFY2(ms >= 0 && ms <= watch.elapsed(), qPrintable(QString::number(ms)));
    // The system completes the handshake before the listener has accepted it, so the event loop
    // may have to run before the connection shows up here.
    QTRY_VERIFY_WITH_TIMEOUT(listener.hasPendingConnections(), 2000);
}

void DirectProbeTest::connectSettlesOnceWhateverTheSocketSays()
{
    // By name, the socket passes through lookup, connecting and connected in quick succession, and
    // it outlives each attempt while events keep flowing: nothing of an attempt may wake later.
    QTcpServer listener;
    // Listens on all addresses because the name localhost may resolve to the IPv6 loopback as well
    // as to the IPv4 one.
    QVERIFY(listener.listen(QHostAddress::Any, 0));
    QTcpSocket socket;
    for (int attempt = 0; attempt < 50; ++attempt) {
        QVERIFY(QCoro::waitFor(connectWithin(socket, QStringLiteral("localhost"), listener.serverPort(),
                                             std::chrono::seconds(2))));
        // Returns the shared socket to the unconnected state for the next attempt. The events are
        // then processed, so that anything left over from this attempt surfaces now.
        socket.abort();
        QCoreApplication::processEvents();
        // Accepted connections are deleted each time, because the listener stops accepting once
        // its limit of pending connections is reached, 30 by default against 50 attempts.
        while (listener.hasPendingConnections())
            delete listener.nextPendingConnection();
    }
    const int closedPort = host::test::freeLoopbackPort();
    QVERIFY(!QCoro::waitFor(connectWithin(socket, QStringLiteral("127.0.0.1"), closedPort, std::chrono::seconds(2))));
    // Tells a refusal from a time-out, since connectWithin returns false for both.
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);

    // The socket announcing its state several times before the waiting attempt runs again.
    QTcpSocket chatty;
    // A zero timer fires once the event loop inside waitFor runs, when the attempt is already
    // waiting on the socket.
    QTimer::singleShot(0, &chatty, [&chatty] {
        for (int i = 0; i < 3; ++i)
            emit chatty.stateChanged(chatty.state());
    });
    QVERIFY(QCoro::waitFor(connectWithin(chatty, QStringLiteral("127.0.0.1"), listener.serverPort(),
                                         std::chrono::seconds(2))));
    // Gives a late wake-up the chance to show itself while the socket is still alive.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents();
}

void DirectProbeTest::aTimeOutStaysATimeOutWhenTheConnectionFollows()
{
    // The time-out and the connection race: the time-out fired first, so the attempt failed, even
    // though the socket is connected by the time the waiting coroutine runs again.
    ConnectsRightAfterTheTimeOut socket;
    QElapsedTimer watch;
    watch.start();
    // Port 9 is never contacted, because this socket's connectToHost only changes its state.
    QVERIFY(!QCoro::waitFor(connectWithin(socket, QStringLiteral("127.0.0.1"), 9, 100ms)));
    // Qt's coarse timers may fire up to 5 % early, which is 95 ms for a time-out of 100.
    QVERIFY2(watch.elapsed() >= 95, qPrintable(QString::number(watch.elapsed())));
    // A time-out aborts the attempt, however far it got meanwhile.
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
}

void DirectProbeTest::tcpRttGivesUpOnRefusalOrSilence()
{
    // Refused on loopback: at once, so it shows no distance (0 ms is not above 0), or a few ms.
    const int closedPort = host::test::freeLoopbackPort();
    QElapsedTimer watch;
    watch.start();
    const int refused = QCoro::waitFor(tcpRtt("127.0.0.1", closedPort, 1200));
    // 480 is 40 % of the 1200 ms time-out, the latest refusal that refusalRtt still counts.
    QVERIFY2(refused == -1 || (refused > 0 && refused <= 480), qPrintable(QString::number(refused)));
    QVERIFY(watch.elapsed() < 1000);

    // A listener whose queue is full drops further handshakes unanswered: the connect runs into
    // its time-out, which is no round trip.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    // The address was bound with port 0, so the system chose the port. It is read back into the
    // same structure for the connects below.
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    // A failed check returns from the method at once, and the guard closes the descriptor in that
    // case too.
    const auto guard = qScopeGuard([fd] { ::close(fd); });
    std::vector<std::unique_ptr<QTcpSocket>> queued;
    // How many connections fit in the queue is up to the system, so sockets are added until one
    // fails to connect within 200 ms, eight at most. They stay in the vector because a closed one
    // might free its place.
    for (bool full = false; !full && queued.size() < 8;) {
        queued.push_back(std::make_unique<QTcpSocket>());
        queued.back()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
        full = !queued.back()->waitForConnected(200);
    }
    watch.restart();
    QCOMPARE(QCoro::waitFor(tcpRtt("127.0.0.1", ntohs(address.sin_port), 300)), -1);
    QVERIFY2(watch.elapsed() >= 250 && watch.elapsed() < 800, qPrintable(QString::number(watch.elapsed())));

    QCOMPARE(QCoro::waitFor(tcpRtt("127.0.0.1", 0, 300)), -1);
    // As a 16-bit number 70000 would wrap to 4464, a valid but different port, so it has to be
    // rejected before it is narrowed.
    QCOMPARE(QCoro::waitFor(tcpRtt("127.0.0.1", 70000, 300)), -1);
}

void DirectProbeTest::icmpReadsBothOutputsOfTheUtility()
{
    FakePing ping;
    // Standard output says 52 and standard error says 41, so the 41 expected below proves that
    // standard error is read. The second line also shows that the time is found without the
    // English word for it.
    ping.install("echo 'Reply from 192.0.2.10: bytes=32 time=52ms TTL=117'\n"
                 "echo 'Antwort von 192.0.2.10: Bytes=32 Zeit=41ms TTL=117' >&2");
    QCOMPARE(QCoro::waitFor(icmp("  relay.example ", 2500)), 41);
    // The 2500 ms time-out is passed as 3, rounded up to whole seconds, and the spaces around the
    // host are gone.
    QCOMPARE(host::test::readFile(ping.argsFile()), std::string("-c 1 -W 3 -n relay.example\n"));

    ping.install("echo 'ping: relay.example: Name or service not known' >&2; exit 2");
    QCOMPARE(QCoro::waitFor(icmp("relay.example", 1000)), -1);
}

void DirectProbeTest::icmpAbandonsAHangingUtility()
{
    FakePing ping;
    // With exec, sleep takes over the shell's process and keeps the id already written to the
    // file, so the check at the end looks at the process that really hangs.
    ping.install("exec sleep 30");
    QElapsedTimer watch;
    watch.start();
    QCOMPARE(QCoro::waitFor(icmp("relay.example", 200)), -1);
    // The wait lasts longer than the 200 ms asked for but stays far below the 30 seconds of the
    // sleep.
    QVERIFY2(watch.elapsed() >= 900 && watch.elapsed() < 2500, qPrintable(QString::number(watch.elapsed())));
    const pid_t pid = std::stoi(host::test::readFile(ping.pidFile()));
    QVERIFY(host::test::processEnded(pid));
}

void DirectProbeTest::icmpNeverPassesAnOptionAsHost()
{
    FakePing ping;
    ping.install("echo 'Reply from 192.0.2.10: bytes=32 time=52ms TTL=117'");
    QCOMPARE(QCoro::waitFor(icmp("-f", 1000)), -1);
    QVERIFY(!std::filesystem::exists(ping.argsFile()));
}

void DirectProbeTest::icmpOnLoopbackIsBelowAnyFloor()
{
    if (QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
        QSKIP("no ping utility on this machine");
    // Loopback answers in a fraction of a millisecond, which rounds to 0 and is not a reply time.
    QElapsedTimer watch;
    watch.start();
    QCOMPARE(QCoro::waitFor(icmp("127.0.0.1", 1000)), -1);
    // Shows that the -1 came from a prompt answer and not from waiting for one.
    QVERIFY(watch.elapsed() < 1800);
}

} // namespace zarn::test

// Creates a core application without a GUI, which supplies the event loop these tests need and
// runs without a display. The include after it is required because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(zarn::test::DirectProbeTest)
#include "direct_probe_test.moc"
