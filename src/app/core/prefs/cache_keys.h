#pragma once

namespace zarn {

// The plain-store key of the last fleet latencies: written by the fleet ping job, removed at sign-out.
// (The cached catalogue is a secret: its key is kConfigEnvelopeKey in secret_migration.h.)
inline constexpr char kPingMapKey[] = "vpn.ping.map";
// Whether the host was last told to keep the machine blocked (the kill switch's guard); read at the
// next start, which lifts a block a dead window left.
inline constexpr char kGuardHeldKey[] = "vpn.guardHeld";

} // namespace zarn
