#pragma once

#include "app/core/tunnel/traffic_stats.h"
#include "app/core/tunnel/vpn_status.h"
#include "channel/encodable_value.h"

#include <optional>
#include <string>

namespace zarn {

// The host's status and traffic events arrive as a map or as JSON text of a map. Anything else
// decodes to nothing; these never throw.

// The map form of an event (a JSON object is converted), or nothing.
std::optional<channel::EncodableMap> eventMap(const channel::EncodableValue &event);

// The text form of a value as the status rules compare it ("user_stop", or 5 for an integer code).
std::optional<std::string> eventText(const channel::EncodableValue *value);

// Unknown phases mean disconnected; a connecting event without a known stage is a handshake.
std::optional<VpnStatus> decodeStatus(const channel::EncodableValue &event);

// A phase and a stage by name, as the command line and the lab's client report them.
const char *phaseName(VpnPhase phase);
const char *stageName(VpnStage stage);

// A host traffic figure: only its latency counts; totals and rates come from the core's controller.
std::optional<TrafficStats> decodeTraffic(const channel::EncodableValue &event);

} // namespace zarn
