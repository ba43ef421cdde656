// Documents in the shape the client writes for the core, for the stand-in's tests.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::corestub::test {

// The tunnel document of a two-hop chain with every optional key present: a VLESS/REALITY entry
// relay at 127.0.0.6:443, a Hysteria2 exit relay at 127.0.0.7:8443 ("proxy", detour "entry"),
// split routing with both rule sets (files created in `ruleSetDir`), and the controller.
nlohmann::ordered_json tunnelDocument(int controllerPort, const std::string &secret,
                                      const std::filesystem::path &ruleSetDir);

// The probe document: one Hysteria2 outbound "p<i>" per relay host, then "direct".
nlohmann::ordered_json probeDocument(int controllerPort, const std::string &secret,
                                     const std::vector<std::string> &relayHosts);

} // namespace zarn::corestub::test
