// What the side that runs the core with administrator's or root's rights accepts as a tunnel
// document from the window: only the shapes the application writes. Nothing in it may make the core
// read or write a file of the window's choosing, listen where others could reach it, or differ from
// what was checked. The tunnel helper (Linux) and the elevated program (Windows) both run it.
#pragma once

#include "platform/leak_guard.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::host {

struct CheckedDocument {
    // The document to hand the core: written anew from the tree that was checked, never the bytes
    // that came in, so no reading of them other than ours can reach the core. Empty when refused.
    std::string document;
    std::optional<std::string> fault; // why it was refused
    // The kill switch: the tunnel inbound's strict route. The leak guard holds while it is on.
    bool killSwitch = false;
    // Where the core goes before its tunnel is up: the relays it dials itself (not those it reaches
    // through another relay), and for relays given by name the resolver it asks outside the tunnel.
    std::vector<platform::GuardEndpoint> endpoints;
};

// How deep a document may nest: the application's deepest part, a plain rule inside a logical rule,
// is six containers deep from the top (seven with a list in it); eight leaves room to spare.
inline constexpr int kMaxDocumentDepth = 8;

// Checks `document`. It must be one JSON object without a key given twice in any object and nested
// at most kMaxDocumentDepth deep; pass the core's strict document check (no unknown key, every value
// of its kind); name no file but one of the two rule sets in `installDirectory` (local rule sets,
// exact paths), so it neither sends the core's log anywhere nor names a cache file; and open no
// listener but the ones the application opens: exactly one inbound, the TUN inbound by the
// application's tag and interface name, and the controller on 127.0.0.1 with a secret. The routing
// mark is ours to give: a document that sets one is refused, and `routingMark`, when given, is
// written into the document to run so that the leak guard knows the core's own traffic.
CheckedDocument CheckCoreDocument(std::string_view document, const std::filesystem::path &installDirectory,
                                  std::optional<std::uint32_t> routingMark = std::nullopt);

} // namespace zarn::host
