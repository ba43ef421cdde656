#pragma once

#include "accounts.h"

#include <string>

namespace httplib {
class Server;
}

namespace zarn::devbackend {

struct SiteInfo {
    std::string publicUrl; // scheme://host:port of this server, for links in answers
    int latestBuild = 0;
    std::string latestVersion;
    std::string relayHost;
    int fleetSize = 0;
    std::string signingKey; // signs the catalogue envelope; random per run
};

// Wires the fifteen /v1/ endpoints, /generate_204 and the site pages onto the server.
void installRoutes(httplib::Server &server, Accounts &accounts, const SiteInfo &site);

} // namespace zarn::devbackend
