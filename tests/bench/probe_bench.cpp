// The fleet probe through the stand-in core: 100 loopback relays with simulated delays. The wall
// time from probeFleet() to its end, as a ratio to the ideal: every server's 4 queries one after
// the other, 4 servers at a time, each lane taking the next server as soon as it is free. Then
// what a server answering ping at once costs the direct probe.
#include "host_test_support.h"
#include "probe_test_support.h"

#include "app/core/probe/latency_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

using namespace zarn;

namespace {

constexpr int kRelays = 100;
constexpr int kLanes = 4;
constexpr int kQueries = 4;

int simulatedDelay(int index)
{
    return 40 + (index % 10) * 10;
}

// The makespan of the servers' sequential queries over the lanes, servers taken in list order.
double idealMs()
{
    std::array<double, kLanes> lanes{};
    for (int i = 0; i < kRelays; ++i)
        *std::min_element(lanes.begin(), lanes.end()) += kQueries * simulatedDelay(i);
    return *std::max_element(lanes.begin(), lanes.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    host::test::CoreFolders folders;
    folders.installStubCore();
    host::test::ScopedEnvironment tmpdir("TMPDIR", folders.makeFolder("tmp").string());
    test::CheckServer check;

    std::vector<RelayServer> fleet;
    std::string delays;
    for (int i = 0; i < kRelays; ++i) {
        RelayServer server;
        server.id = "relay-" + std::to_string(i);
        server.city = server.id;
        server.cc = "JP";
        server.endpoint.host = "127.0.0.1";
        server.endpoint.port = 20000 + i;
        server.endpoint.password = "relay-password";
        fleet.push_back(server);
        delays += (i ? "," : "") + std::string("127.0.0.1:") + std::to_string(server.endpoint.port) + "=" +
                  std::to_string(simulatedDelay(i));
    }
    host::test::ScopedEnvironment delay("ZARN_STUB_DELAY_MS", delays);

    test::ScriptedSteps direct;
    LatencyProbeSettings settings;
    settings.checkUrl = check.url();
    settings.steps = direct.steps();
    LatencyProbe probe(SingBoxLocator(folders.program()), settings);

    int measured = 0;
    QElapsedTimer wall;
    wall.start();
    QCoro::waitFor(probe.probeFleet(
        fleet, [&](const std::string &, int) { ++measured; }, [](const std::string &, int, int) {},
        TunnelOptions{}, true));
    const double wallMs = wall.nsecsElapsed() / 1e6;
    if (measured != kRelays || !direct.calls().isEmpty()) {
        std::printf("probe_fleet_ratio: failed (%d of %d measured through the core)\n", measured, kRelays);
        return 1;
    }
    const double ideal = idealMs();
    std::printf("probe_fleet_ratio: %.3f (goal <= 1.25; %d relays in %.0f ms against an ideal of %.0f ms)\n",
                wallMs / ideal, kRelays, wallMs, ideal);
    // What each query cost beyond its simulated delay, spread over a lane's share of the queries.
    std::printf(
        "probe_query_overhead_ms: %.1f (goal <= 10; wall time beyond the ideal per query of one lane)\n",
        (wallMs - ideal) / (double(kRelays) * kQueries / kLanes));

    test::ScriptedSteps instant;
    instant.scriptPings("1000=38");
    const int ms = QCoro::waitFor(probeLatency(QStringLiteral("relay.example"), 35, 443, instant.steps()));
    std::printf("pings_for_instant_answer: %d (goal 1; %lld steps in all, answer %d ms)\n",
                instant.pingCount(), static_cast<long long>(instant.calls().size()), ms);
    return 0;
}
