#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarn::devbackend {

struct Options {
    int port = 8787; // 0: the system picks one; the chosen port is printed either way
    std::string bindAddress = "127.0.0.1";
    std::string statePath;
    std::string certPath; // both set: HTTPS
    std::string keyPath;
    bool mailOutage = false;
    std::string relayHost = "127.0.0.1";
    int fleetSize = 0; // 0: the demo fleet as it is; more: the demo relays repeated up to this many
    std::string fleetFile; // set: serve the relays listed in this file instead of the demo fleet
    int pbkdf2Iterations = 120000;
    int latestBuild = 0;       // 0: this build's number
    std::string latestVersion; // empty: this build's version
    std::string publicUrl;     // empty: scheme://bind-address:port
    // Path → how long its answers are held back (tests of answers that arrive late).
    std::map<std::string, std::chrono::milliseconds, std::less<>> answerDelays;
    bool help = false;
};

// Parses the command line (without the program name). Returns the error text when it is invalid.
std::optional<std::string> parseOptions(const std::vector<std::string> &args, Options &options);

std::string usage();

} // namespace zarn::devbackend
