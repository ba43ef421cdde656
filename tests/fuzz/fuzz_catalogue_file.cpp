// Feeds arbitrary bytes to zarn-config's catalogue reader, as a support engineer's file would reach it:
// it must either give a catalogue or one line of error, never an exception. Whatever it reads must
// also give every document the tool prints.
#include "zarn_config_cli.h"

#include "app/core/relay_failover.h"
#include "app/core/tunnel/sing_box_config.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::ostringstream err;
    const std::optional<zarn::VpnConfig> catalogue =
        zarn::readCatalogue(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.json", err);
    if (!catalogue) {
        const std::string message = err.str();
        if (message.empty() || message.find('\n') != message.size() - 1)
            __builtin_trap(); // a refusal is exactly one line
        return 0;
    }
    (void)zarn::SingBoxConfig::delayProbeFleet({}, 41000, "secret", catalogue->servers).dump();
    zarn::ServerNode node;
    if (!catalogue->servers.empty())
        node.id = catalogue->servers.back().id;
    for (auto mode : {zarn::ConnectMode::smart, zarn::ConnectMode::fixed, zarn::ConnectMode::ghost}) {
        const std::vector<zarn::RelayServer> order = zarn::relayFailoverOrder(catalogue->servers, mode, node);
        if (order.empty())
            continue;
        zarn::TunnelDocumentRequest request;
        request.fleet = order;
        request.mode = mode;
        request.chinaDirect = true;
        request.server = mode == zarn::ConnectMode::ghost ? zarn::ghostExit(order, node) : order.front();
        if (mode == zarn::ConnectMode::ghost)
            request.ghostEntry = zarn::ghostEntry(order, request.server);
        (void)zarn::SingBoxConfig::build(request).dump();
    }
    return 0;
}
