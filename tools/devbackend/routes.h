#pragma once

#include "accounts.h"

#include <chrono>
#include <map>
#include <string>

namespace httplib {
class Server;
}

namespace zarn::devbackend {

// Path → how long its answers are held back after the request was handled.
using AnswerDelays = std::map<std::string, std::chrono::milliseconds, std::less<>>;

struct SiteInfo {
    std::string publicUrl; // scheme://host:port of this server, for links in answers
    int latestBuild = 0;
    std::string latestVersion;
    std::string relayHost;
    int fleetSize = 0;
    std::string signingKey; // signs the catalogue envelope; random per run
    AnswerDelays answerDelays;
};

// Wires the fifteen /v1/ endpoints, /generate_204 and the site pages onto the server.
void installRoutes(httplib::Server &server, Accounts &accounts, const SiteInfo &site);

} // namespace zarn::devbackend
