/*
 * Turns the user's settings and the loaded catalogue into one engine connect, and passes a stop on
 * to the engine. A start waits for the catalogue, picks a server and a mode, gives the engine that
 * same catalogue, stops the probe cores and then awaits the connect. The context is held by
 * reference across these waits, so it must outlive the returned tasks.
 */
#include "app/core/tunnel/tunnel_actions.h"

#include "app/core/api/api_exception.h"
#include "app/core/probe/latency_probe.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/app_context.h"
#include "app/core/tunnel/tunnel_error.h"

using namespace std::chrono_literals;

namespace zarn {

TunnelOptions tunnelOptions(const SettingsController &settings)
{
    TunnelOptions options;
    switch (settings.bandwidth()) {
    case BandwidthProfile::mbps30:
        options = TunnelOptions{15, 30, false, {}};
        break;
    case BandwidthProfile::mbps60:
        options = TunnelOptions{20, 60, false, {}};
        break;
    case BandwidthProfile::mbps100:
        options = TunnelOptions{40, 100, false, {}};
        break;
    case BandwidthProfile::mbps200:
        options = TunnelOptions{60, 200, false, {}};
        break;
    case BandwidthProfile::auto_:
    case BandwidthProfile::adaptive:
        // Both automatic profiles leave the two figures unset and turn the flag on; the fixed
        // profiles do the reverse.
        options = TunnelOptions{std::nullopt, std::nullopt, true, {}};
        break;
    }
    // Set after the switch because each case replaces the whole struct and would wipe an earlier
    // value.
    options.stack = settings.windowsMixedStack() ? "mixed" : "gvisor";
    return options;
}

QCoro::Task<> startZarnTunnel(AppContext &context)
{
    // The catalogue cell's own value: the cached copy that the locations may show meanwhile is not
    // what the engine connects with.
    const std::optional<VpnConfig> config = co_await context.awaitCatalogue(context.catalogueWait());
    if (!config) {
        // A recorded code other than "network" is passed on as it is; "network", or no record at
        // all, gives the retry message below.
        const std::optional<std::string> &recorded = context.configError().value();
        if (recorded && *recorded != "network")
            throw ApiException(*recorded, "The locations could not be loaded.");
        throw ApiException("network", "Still reaching the server. Try connect again in a moment.");
    }

    SettingsController &settings = context.settings();
    if (!config->servers.empty()) {
        ServerNode node = context.selectedServer().value();
        if (settings.autoSelect()) {
            // The ranking replaces the user's selection only when its first entry has an id;
            // otherwise the selected server stays.
            const std::vector<ServerNode> ranked = rankServersForSmart(context.servers().value());
            if (!ranked.empty() && !ranked.front().id.empty())
                node = ranked.front();
        }
        if (!node.id.empty()) {
            // Ghost wins over automatic selection for the mode, but not for the node: with both
            // on, the engine gets the top-ranked server and ghost mode.
            const ConnectMode mode = settings.ghost()        ? ConnectMode::ghost
                                     : settings.autoSelect() ? ConnectMode::smart
                                                             : ConnectMode::fixed;
            // The engine walks exactly the catalogue checked here.
            SingBoxEngine &engine = context.vpnEngine();
            engine.setCatalogue(*config);
            stopProbeCores();
            // Named, not a temporary of the awaited call: this compiler has freed such temporaries twice.
            const TunnelOptions options = tunnelOptions(settings);
            try {
                co_await engine.connect(node, settings.chinaDirect(), settings.killSwitch(), mode, options);
            } catch (const TunnelFailure &failure) {
                // Keeps the code and replaces the message. NoPluginError and EngineStateError do
                // not derive from TunnelFailure, so they leave unchanged.
                throw ApiException(failure.code(), "Could not start the tunnel.");
            }
            co_return;
        }
    }
    // Reached when the catalogue has no servers or the chosen node has an empty id.
    throw ApiException("no_endpoint", "No locations available yet.");
}

QCoro::Task<> stopZarnTunnel(AppContext &context)
{
    co_await context.vpnEngine().disconnect();
}

} // namespace zarn
