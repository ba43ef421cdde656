#pragma once

namespace zarn {

// The plain-store key of the last fleet latencies: written by the fleet ping job, removed at sign-out.
// (The cached catalogue is a secret: its key is kConfigEnvelopeKey in secret_migration.h.)
inline constexpr char kPingMapKey[] = "vpn.ping.map";

} // namespace zarn
