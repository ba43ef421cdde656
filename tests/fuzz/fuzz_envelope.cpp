// Feeds arbitrary bytes to the catalogue parser: it must either parse or throw EnvelopeError/parse_error.
#include "app/core/relay_failover.h"
#include "app/core/vpn_config.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const zarn::Json json = zarn::Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded())
        return 0;
    try {
        const zarn::VpnConfig config = zarn::VpnConfig::fromEnvelope(json);
        // Whatever parsed must also survive the failover order in every mode.
        zarn::ServerNode node;
        if (!config.servers.empty())
            node.id = config.servers.back().id;
        for (auto mode : {zarn::ConnectMode::smart, zarn::ConnectMode::fixed, zarn::ConnectMode::ghost})
            (void)zarn::relayFailoverOrder(config.servers, mode, node);
    } catch (const zarn::EnvelopeError &) {
    }
    return 0;
}
