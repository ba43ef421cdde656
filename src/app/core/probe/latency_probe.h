// Latencies of a list of servers: through a private probe core when no tunnel is up, and directly
// (ping and TCP connects) for every server that way left unsettled.
#pragma once

#include "app/core/probe/core_executable.h"
#include "app/core/probe/direct_probe.h"
#include "app/core/tunnel/tunnel_options.h"
#include "app/core/vpn_config.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// A latency of 35 ms or more for a server.
using PingCallback = std::function<void(const std::string &serverId, int ms)>;
// How many attempts were counted for a server and how many of them failed.
using StatsCallback = std::function<void(const std::string &serverId, int samples, int failed)>;

// One server's result through the probe core: the median of the counted queries (-1 when none
// counted), the queries counted and the failed ones among them.
struct ProxyDelay {
    std::string serverId;
    int ms = -1;
    int samples = 3;
    int failed = 3;

    bool operator==(const ProxyDelay &) const = default;
};

// Measures every server through its own protocol: starts `executable` as a private core with a
// probe document (its controller on a free loopback port behind a fresh secret), asks it four times
// per server, at most four servers at a time, and reports each server once. The first answer of a
// server is not counted (it pays for the relay's handshake); 35–900 ms count. Reports nothing when
// the core does not come up. Never throws; the core and its document are gone when this completes,
// and also when the event loop ends while it waits.
QCoro::Task<> proxyFleetDelay(RelayList servers, std::filesystem::path executable,
                              std::function<void(const ProxyDelay &)> report, TunnelOptions options,
                              QString checkUrl);

// Ends every probe core of this process at once. A tunnel about to start calls it: the host would
// otherwise take them for cores left running and wait for each to end. Their probes report nothing
// more through the core; the servers they had not settled go to the direct probe.
void stopProbeCores();

// Sixteen random lowercase hex digits from the system's secure source.
QString probeSecret();

struct LatencyProbeSettings {
    QString checkUrl;                    // what the probe core's delay tests fetch; empty: the build's
    ProbeSteps steps;                    // the direct probe's measurements
    std::optional<int> utcOffsetSeconds; // for the countries' floors; nothing: the machine's
};

// The application's fleet probe. Owns the memory of where the core was found.
class LatencyProbe {
public:
    explicit LatencyProbe(SingBoxLocator core = SingBoxLocator(), LatencyProbeSettings settings = {});

    // Measures `servers`: through the probe core first when `useProxyProbe` is set and the core is
    // there, then directly, at most four at a time, for every server the core did not settle.
    // `onPing` gets only latencies of 35 ms or more; `onStats` comes once per server that produced
    // statistics, before its `onPing`. Both run on this thread. Never throws. The task uses nothing
    // of this object once it has started, so its owner may go away while it runs.
    QCoro::Task<> probeFleet(RelayList servers, PingCallback onPing, StatsCallback onStats,
                             TunnelOptions options, bool useProxyProbe);

private:
    SingBoxLocator m_core;
    LatencyProbeSettings m_settings;
};

} // namespace zarn
