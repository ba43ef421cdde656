#pragma once

#include "app/core/json.h"
#include "app/core/prefs/cache_keys.h"
#include "app/core/vpn_config.h"

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <string>

namespace zarn {

class PreferenceStore;
class ProtectedStore;

// Server id → latency in whole ms; only measured values (35 ms and up) are kept.
using PingMap = std::map<std::string, int>;

// The last good catalogue, in protected storage (it carries relay credentials). Write only an
// envelope that VpnConfig::fromEnvelope accepts: what is written replaces the last good one.
QCoro::Task<> writeCachedConfig(ProtectedStore &secrets, const Json &envelope);
// Nothing for an absent, empty, undecodable or malformed envelope; never throws. A copy left in the
// plain preference store by an older version is moved into protected storage first.
QCoro::Task<std::optional<VpnConfig>> readCachedConfig(PreferenceStore &preferences, ProtectedStore &secrets);

QCoro::Task<> writeCachedPings(PreferenceStore &preferences, const PingMap &pings);
// An empty map for anything damaged: no partial result.
PingMap readCachedPings(const PreferenceStore &preferences);

} // namespace zarn
