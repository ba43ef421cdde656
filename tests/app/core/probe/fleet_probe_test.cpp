// The fleet probe through a private stand-in core on loopback: relays with simulated delays are
// measured through the core, the rest fall to the direct probe, and neither the core's document
// nor its process outlives the probe.
#include "host_test_support.h"
#include "probe_test_support.h"

#include "app/core/json.h"
#include "app/core/probe/core_executable.h"
#include "app/core/probe/latency_probe.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <memory>

using namespace std::chrono_literals;

namespace zarn::test {
namespace {

using host::test::CoreFolders;
using host::test::ScopedEnvironment;

RelayServer relay(const std::string &id, int port, const std::string &cc = "JP")
{
    RelayServer server;
    server.id = id;
    server.city = "City " + id;
    server.cc = cc;
    server.endpoint.host = "127.0.0.1";
    server.endpoint.port = port;
    server.endpoint.password = "relay-password";
    return server;
}

std::string relayName(const RelayServer &server)
{
    return server.endpoint.host + ":" + std::to_string(server.endpoint.port);
}

// What the callbacks saw, per server, in arrival order.
struct Observed {
    std::map<std::string, int> pings;
    std::map<std::string, std::pair<int, int>> stats; // samples, failed
    std::vector<std::string> events;                  // "stats id" / "ping id"

    PingCallback onPing()
    {
        return [this](const std::string &id, int ms) {
            pings[id] = ms;
            events.push_back("ping " + id);
        };
    }
    StatsCallback onStats()
    {
        return [this](const std::string &id, int samples, int failed) {
            stats[id] = {samples, failed};
            events.push_back("stats " + id);
        };
    }
};

std::vector<std::filesystem::path> probeDocumentsIn(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("zarn-probe-", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

} // namespace

class FleetProbeTest : public QObject {
    Q_OBJECT

private slots:
    void measuresThroughTheCoreAndCleansUp();
    void writesAPrivateDocumentAndKeepsTheSecretOffTheCommandLine();
    void aCoreThatDiesAtStartLeavesEverythingToTheDirectProbe();
    void startsNoCoreWhileATunnelIsUp();
    void aStoppedProbeCoreEndsAtOnceAndLeavesItsServersToTheDirectProbe();
    void withoutACoreProbesDirectly();
    void remembersTheCoreOnceFound();
    void anEmptyFleetDoesNothing();
    void theFirstQueryOfAServerIsNotCounted_data();
    void theFirstQueryOfAServerIsNotCounted();

private:
    // The probe's temporary folder, the program folder with the core, and the check host.
    struct Rig {
        CoreFolders folders;
        std::filesystem::path temp = folders.makeFolder("tmp");
        ScopedEnvironment tmpdir{"TMPDIR", temp.string()};
        CheckServer check;
        ScriptedSteps direct;

        LatencyProbeSettings settings()
        {
            LatencyProbeSettings settings;
            settings.checkUrl = check.url();
            settings.steps = direct.steps();
            settings.utcOffsetSeconds = 0;
            return settings;
        }
        std::unique_ptr<LatencyProbe> probe()
        {
            return std::make_unique<LatencyProbe>(SingBoxLocator(folders.program()), settings());
        }
    };
};

void FleetProbeTest::measuresThroughTheCoreAndCleansUp()
{
    Rig rig;
    const std::filesystem::path core = rig.folders.installStubCore();
    const std::vector<RelayServer> fleet{
        relay("fast", host::test::freeLoopbackPort()), relay("slow", host::test::freeLoopbackPort()),
        relay("down", host::test::freeLoopbackPort()), relay("too-slow", host::test::freeLoopbackPort())};
    ScopedEnvironment delays("ZARN_STUB_DELAY_MS", relayName(fleet[0]) + "=60," + relayName(fleet[1]) +
                                                       "=120," + relayName(fleet[3]) + "=920");
    ScopedEnvironment down("ZARN_STUB_UNREACHABLE", relayName(fleet[2]));

    // The servers the core does not settle go to the real direct probe, watched on the way.
    std::vector<int> directPorts;
    LatencyProbeSettings settings = rig.settings();
    settings.steps = ProbeSteps{};
    settings.steps.tcpRtt = [&directPorts](QString host, int port, int timeoutMs) {
        directPorts.push_back(port);
        return tcpRtt(host, port, timeoutMs);
    };
    auto probe = std::make_unique<LatencyProbe>(SingBoxLocator(rig.folders.program()), settings);

    Observed seen;
    QCoro::Task<> running = probe->probeFleet(fleet, seen.onPing(), seen.onStats(), TunnelOptions{}, true);
    probe.reset(); // the owner may go away while the probe runs
    QCoro::waitFor(running);

    QVERIFY2(seen.pings.count("fast") && seen.pings["fast"] >= 60 && seen.pings["fast"] < 260,
             qPrintable(QString::number(seen.pings["fast"])));
    QVERIFY2(seen.pings.count("slow") && seen.pings["slow"] >= 120 && seen.pings["slow"] < 320,
             qPrintable(QString::number(seen.pings["slow"])));
    QCOMPARE(seen.stats["fast"], std::make_pair(3, 0));
    QCOMPARE(seen.stats["slow"], std::make_pair(3, 0));
    // Unreachable through the core, and slower than 900 ms: both measured directly, where loopback
    // answers faster than any floor.
    QCOMPARE(seen.stats["down"], std::make_pair(3, 3));
    QCOMPARE(seen.stats["too-slow"], std::make_pair(3, 3));
    QVERIFY(!seen.pings.count("down"));
    QVERIFY(!seen.pings.count("too-slow"));
    for (const int port : directPorts)
        QVERIFY(port == fleet[2].endpoint.port || port == fleet[3].endpoint.port || port == 443);
    QVERIFY(!directPorts.empty());
    // Statistics come before the latency they belong to.
    const auto at = [&](const std::string &event) {
        return std::find(seen.events.begin(), seen.events.end(), event) - seen.events.begin();
    };
    QVERIFY(at("stats fast") < at("ping fast"));
    QVERIFY(at("stats slow") < at("ping slow"));

    QVERIFY(probeDocumentsIn(rig.temp).empty());
    QVERIFY(host::test::processesRunning(core).empty());
}

void FleetProbeTest::writesAPrivateDocumentAndKeepsTheSecretOffTheCommandLine()
{
    Rig rig;
    const auto realCore = rig.folders.installStubCore(rig.folders.makeFolder("stub"));
    const auto seen = rig.folders.makeFolder("seen");
    // A core that notes its command line, its document and the document's mode, then runs on.
    rig.folders.installScriptCore("#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" > '" +
                                  (seen / "args").string() +
                                  "'\n"
                                  "stat -c %a \"$3\" > '" +
                                  (seen / "mode").string() +
                                  "'\n"
                                  "cp \"$3\" '" +
                                  (seen / "document").string() +
                                  "'\n"
                                  "exec '" +
                                  realCore.string() + "' \"$@\"\n");
    const std::vector<RelayServer> fleet{relay("a", host::test::freeLoopbackPort()),
                                         relay("b", host::test::freeLoopbackPort())};
    Observed observed;
    QCoro::waitFor(
        rig.probe()->probeFleet(fleet, observed.onPing(), observed.onStats(), TunnelOptions{}, true));

    const QStringList args =
        QString::fromStdString(host::test::readFile(seen / "args")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(args.size(), 5);
    QCOMPARE(args[0], QStringLiteral("run"));
    QCOMPARE(args[1], QStringLiteral("-c"));
    QCOMPARE(args[3], QStringLiteral("-D"));
    QCOMPARE(args[4], QString::fromStdString(rig.temp.string()));
    const QRegularExpressionMatch name =
        QRegularExpression(QStringLiteral("^(.*)/zarn-probe-(\\d+)\\.json$")).match(args[2]);
    QVERIFY2(name.hasMatch(), qPrintable(args[2]));
    QCOMPARE(name.captured(1), args[4]);
    QCOMPARE(host::test::readFile(seen / "mode"), std::string("600\n"));

    const Json document = Json::parse(host::test::readFile(seen / "document"));
    const auto &api = document["experimental"]["clash_api"];
    QCOMPARE(QString::fromStdString(api["external_controller"].get<std::string>()),
             QStringLiteral("127.0.0.1:") + name.captured(2));
    const QString secret = QString::fromStdString(api["secret"].get<std::string>());
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(secret).hasMatch(),
             qPrintable(secret));
    QVERIFY(!args.join(' ').contains(secret));
    QCOMPARE(document["outbounds"][0]["tag"].get<std::string>(), std::string("p0"));
    QCOMPARE(document["outbounds"][1]["tag"].get<std::string>(), std::string("p1"));

    // Through the core without a simulated delay both answer below 35 ms, so both end up probed
    // directly (scripted to find nothing); nothing is left behind.
    QCOMPARE(observed.stats["a"], std::make_pair(3, 3));
    QCOMPARE(observed.stats["b"], std::make_pair(3, 3));
    QVERIFY(probeDocumentsIn(rig.temp).empty());
    QVERIFY(host::test::processesRunning(realCore).empty());
}

void FleetProbeTest::aCoreThatDiesAtStartLeavesEverythingToTheDirectProbe()
{
    Rig rig;
    const std::filesystem::path core = rig.folders.installStubCore();
    ScopedEnvironment fail("ZARN_STUB_FAIL", "Access is denied.");
    rig.direct.scriptPings("1000=80");
    const std::vector<RelayServer> fleet{relay("a", 40001), relay("b", 40002, "us")};

    Observed seen;
    QElapsedTimer watch;
    watch.start();
    QCoro::waitFor(rig.probe()->probeFleet(fleet, seen.onPing(), seen.onStats(), TunnelOptions{}, true));
    // Not the whole port wait: a core that has ended will not open its port.
    QVERIFY2(watch.elapsed() < 5000, qPrintable(QString::number(watch.elapsed())));
    QCOMPARE(seen.pings, (std::map<std::string, int>{{"a", 80}, {"b", 80}}));
    QCOMPARE(seen.stats["a"], std::make_pair(3, 0));
    QCOMPARE(rig.direct.pingCount(), 6);
    QVERIFY(probeDocumentsIn(rig.temp).empty());
    QVERIFY(host::test::processesRunning(core).empty());
}

void FleetProbeTest::aStoppedProbeCoreEndsAtOnceAndLeavesItsServersToTheDirectProbe()
{
    Rig rig;
    const std::filesystem::path core = rig.folders.installStubCore();
    const std::vector<RelayServer> fleet{relay("a", host::test::freeLoopbackPort()),
                                         relay("b", host::test::freeLoopbackPort())};
    ScopedEnvironment delays("ZARN_STUB_DELAY_MS", relayName(fleet[0]) + "=800," + relayName(fleet[1]) + "=800");
    rig.direct.scriptPings("1000=80");

    Observed seen;
    QCoro::Task<> running = rig.probe()->probeFleet(fleet, seen.onPing(), seen.onStats(), TunnelOptions{}, true);
    // Measuring through the core: it has read its document, which is then gone.
    QTRY_VERIFY_WITH_TIMEOUT(!host::test::processesRunning(core).empty() && probeDocumentsIn(rig.temp).empty(),
                             10000);
    QElapsedTimer watch;
    watch.start();
    stopProbeCores();
    // Gone when the call returns: nothing for the host to take for a core left running.
    QVERIFY(host::test::processesRunning(core).empty());
    QCoro::waitFor(running);
    QVERIFY2(watch.elapsed() < 2000, qPrintable(QString::number(watch.elapsed())));
    // Neither server is reported as failing through the core: both measured directly.
    QCOMPARE(seen.pings, (std::map<std::string, int>{{"a", 80}, {"b", 80}}));
    QCOMPARE(seen.stats["a"], std::make_pair(3, 0));
    QCOMPARE(seen.stats["b"], std::make_pair(3, 0));
    stopProbeCores(); // none left: nothing happens
}

void FleetProbeTest::startsNoCoreWhileATunnelIsUp()
{
    Rig rig;
    const auto marker = rig.folders.makeFolder("seen") / "started";
    rig.folders.installScriptCore("#!/bin/sh\ntouch '" + marker.string() + "'\nexec sleep 30\n");
    rig.direct.scriptPings("1000=120");
    Observed seen;
    QCoro::waitFor(
        rig.probe()->probeFleet({relay("a", 40001)}, seen.onPing(), seen.onStats(), TunnelOptions{}, false));
    QCOMPARE(seen.pings, (std::map<std::string, int>{{"a", 120}}));
    QVERIFY(!std::filesystem::exists(marker));
}

void FleetProbeTest::withoutACoreProbesDirectly()
{
    Rig rig;
    // At +08:00 a US server answering in 90 ms is too fast to be true; a Japanese one is fine.
    rig.direct.scriptPings("1000=90,3000=90");
    LatencyProbeSettings settings = rig.settings();
    settings.utcOffsetSeconds = 8 * 3600;
    LatencyProbe probe(SingBoxLocator(rig.folders.program()), settings);
    Observed seen;
    QCoro::waitFor(probe.probeFleet({relay("us", 40001, "US"), relay("jp", 40002, "JP")}, seen.onPing(),
                                    seen.onStats(), TunnelOptions{}, true));
    QCOMPARE(seen.pings, (std::map<std::string, int>{{"jp", 90}}));
    QCOMPARE(seen.stats["us"], std::make_pair(3, 3));
    QCOMPARE(seen.stats["jp"], std::make_pair(3, 0));
}

void FleetProbeTest::remembersTheCoreOnceFound()
{
    CoreFolders folders;
    SingBoxLocator locator(folders.program());
    QVERIFY(!locator.resolveSingBoxExecutable());
    const auto core = folders.installStubCore();
    QCOMPARE(locator.resolveSingBoxExecutable(), std::optional(core)); // a miss was not kept
    std::filesystem::remove(core);
    QVERIFY(!locator.singBoxExecutable());
    QCOMPARE(locator.resolveSingBoxExecutable(), std::optional(core));
}

void FleetProbeTest::anEmptyFleetDoesNothing()
{
    Rig rig;
    const auto marker = rig.folders.makeFolder("seen") / "started";
    rig.folders.installScriptCore("#!/bin/sh\ntouch '" + marker.string() + "'\n");
    Observed seen;
    QCoro::waitFor(rig.probe()->probeFleet({}, seen.onPing(), seen.onStats(), TunnelOptions{}, true));
    QVERIFY(seen.events.empty());
    QVERIFY(rig.direct.calls().isEmpty());
    QVERIFY(!std::filesystem::exists(marker));
}

} // namespace zarn::test

namespace zarn::test {

void FleetProbeTest::theFirstQueryOfAServerIsNotCounted_data()
{
    QTest::addColumn<QList<int>>("checkDelays"); // of the four delay tests through the core, in order
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("low");  // the median lies in [low, low + 100)
    // A first answer that is slow (the relay's handshake) would count as a failure over 900 ms.
    QTest::newRow("a slow first answer is left out") << QList<int>{950, 50, 60, 70} << 0 << 60;
    // Slowness later on counts: it is not the slowest answer that is left out, but the first.
    QTest::newRow("a slow later answer counts") << QList<int>{50, 950, 60, 70} << 1 << 70;
}

void FleetProbeTest::theFirstQueryOfAServerIsNotCounted()
{
    QFETCH(QList<int>, checkDelays);
    QFETCH(int, failed);
    QFETCH(int, low);
    Rig rig;
    rig.folders.installStubCore();
    // One server, so its four tests reach the check host one after the other.
    const std::vector<RelayServer> fleet{relay("only", host::test::freeLoopbackPort())};
    rig.check.scriptDelays(std::vector<int>(checkDelays.begin(), checkDelays.end()));
    Observed seen;
    QCoro::waitFor(rig.probe()->probeFleet(fleet, seen.onPing(), seen.onStats(), TunnelOptions{}, true));
    QCOMPARE(rig.check.requests(), 4);
    QCOMPARE(seen.stats["only"], std::make_pair(3, failed));
    QVERIFY2(seen.pings.count("only") && seen.pings["only"] >= low && seen.pings["only"] < low + 100,
             qPrintable(QString::number(seen.pings["only"])));
    QVERIFY(rig.direct.calls().isEmpty()); // settled through the core
}

} // namespace zarn::test

QTEST_GUILESS_MAIN(zarn::test::FleetProbeTest)
#include "fleet_probe_test.moc"
