// What the stand-in core should do besides answering normally, read from the environment.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zarn::corestub {

struct TrafficFigures {
    long long up = 0;   // bytes sent per second
    long long down = 0; // bytes received per second
};

struct StubBehaviour {
    std::string failPhrase;                             // non-empty: log it and exit 1 at start
    std::optional<std::chrono::milliseconds> exitAfter; // exit 0 by itself after this long
    bool ignoreSigterm = false;                         // a core that does not end when asked
    std::chrono::milliseconds startDelay{0};            // wait this long before listening
    bool stallController = false;                       // take controller requests, never answer them
    std::set<std::string, std::less<>> unreachable;     // relays as "host" or "host:port"
    std::set<std::string, std::less<>> silent;          // relays that take packets and answer none
    std::map<std::string, std::chrono::milliseconds, std::less<>> relayDelay;
    std::optional<TrafficFigures> traffic; // unset: small figures that vary a little

    bool isUnreachable(std::string_view host, int port) const;
    bool isSilent(std::string_view host, int port) const;
    std::chrono::milliseconds delayOf(std::string_view host, int port) const;
};

// Returns the value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char *(const char *name)>;

// Reads the ZARN_STUB_* variables; a malformed value yields nothing and a message in `error`.
std::optional<StubBehaviour> readStubBehaviour(const EnvironmentLookup &lookup, std::string &error);

} // namespace zarn::corestub
