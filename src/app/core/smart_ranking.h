#pragma once

#include "app/core/vpn_config.h"

#include <vector>

namespace zarn {

// Best first: measured latency plus a penalty for failed probe attempts; Hong Kong goes to the
// front when it is within 30 % of the best. Unmeasured servers keep their catalogue order at the end.
std::vector<ServerNode> rankServersForSmart(const std::vector<ServerNode> &servers);

// The ranking's score; lower is better. Unmeasured servers score kUnmeasuredScore.
double smartScore(const ServerNode &server);
inline constexpr double kUnmeasuredScore = 1000000000.0;

} // namespace zarn
