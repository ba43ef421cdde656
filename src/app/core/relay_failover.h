#pragma once

#include "app/core/connect_mode.h"
#include "app/core/vpn_config.h"

#include <optional>
#include <vector>

namespace zarn {

// The relays a connect tries, in order: the requested server first (with its TCP twin right behind
// it), then the others, then the others' TCP twins. In fixed mode the list never leaves the
// requested server's country.
std::vector<RelayServer> relayFailoverOrder(const std::vector<RelayServer> &servers, ConnectMode mode,
                                            const ServerNode &node);

// Two-hop routing: the exit is the requested server when it is a candidate, else London, else the
// first candidate; the entry is a preferred Asian hop that is not the exit.
RelayServer ghostExit(const std::vector<RelayServer> &candidates, const ServerNode &node);
std::optional<RelayServer> ghostEntry(const std::vector<RelayServer> &candidates, const RelayServer &exit);

} // namespace zarn
