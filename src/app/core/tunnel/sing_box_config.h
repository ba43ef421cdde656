#pragma once

#include "app/core/connect_mode.h"
#include "app/core/json.h"
#include "app/core/tunnel/tunnel_options.h"
#include "app/core/vpn_config.h"
#include "coredoc/core_names.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

// The core's local controller for the tunnel, and the address the delay checks fetch through it.
// The privileged side accepts the controller on this host only, and the TUN inbound by these names.
inline constexpr const char *kTunnelController = "127.0.0.1:9090";
inline constexpr const char *kTunnelInterface = coredoc::kTunnelInterface;
inline constexpr const char *kTunnelInboundTag = coredoc::kTunnelInboundTag;
// The tunnel interface has an address of each family: with auto_route the core routes a family into
// the interface only when the interface has an address of it, and IPv6 that never reaches the core
// cannot be refused there. The IPv6 prefix is unique-local and routes nowhere.
inline constexpr const char *kTunnelAddress4 = "172.19.88.1/30";
inline constexpr const char *kTunnelAddress6 = "fdfe:dcba:9876::1/126";

struct TunnelDocumentRequest {
    RelayServer server;               // the relay; in ghost mode the exit
    bool chinaDirect = false;
    std::vector<RelayServer> fleet;   // every candidate of this connect; empty means [server]
    bool strictRoute = false;         // the kill switch
    ConnectMode mode = ConnectMode::smart;
    TunnelOptions options;
    std::optional<RelayServer> ghostEntry;
    // Where the program runs from: the rule-set files are looked up beside it.
    std::filesystem::path executableDirectory;
};

// Writes the proxy core's JSON documents, keys in the order the core's readers (and our tests) expect.
class SingBoxConfig {
public:
    // The tunnel document: TUN inbound, relay outbounds, DNS, routing and the local controller.
    // The controller secret is added by the engine just before sending.
    static Json build(const TunnelDocumentRequest &request);

    // A probe document: no inbound, one outbound "pN" per server, controller on a loopback port.
    static Json delayProbeFleet(const TunnelOptions &options, int port, const std::string &secret,
                                const std::vector<RelayServer> &servers);

    // Protects the tunnel's controller: sets `experimental.clash_api` to the controller address with
    // the given secret, keeping any other keys of those objects.
    static void sealController(Json &document, const std::string &secret,
                               const std::string &controller = kTunnelController);
};

} // namespace zarn
