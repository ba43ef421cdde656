// What the side that runs the core with administrator's or root's rights accepts as a tunnel
// document from the window: only the shapes the application writes. Nothing in it may make the core
// read or write a file of the window's choosing, listen where others could reach it, or differ from
// what was checked. The tunnel helper (Linux) and the elevated program (Windows) both run it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::host {

struct CheckedDocument {
    // The document to hand the core: written anew from the tree that was checked, never the bytes
    // that came in, so no reading of them other than ours can reach the core. Empty when refused.
    std::string document;
    std::optional<std::string> fault; // why it was refused
};

// How deep a document may nest: the application's deepest part, a plain rule inside a logical rule,
// is six containers deep from the top (seven with a list in it); eight leaves room to spare.
inline constexpr int kMaxDocumentDepth = 8;

// Checks `document`. It must be one JSON object without a key given twice in any object and nested
// at most kMaxDocumentDepth deep; pass the core's strict document check (no unknown key, every value
// of its kind); name no file but one of the two rule sets in `installDirectory` (local rule sets,
// exact paths), so it neither sends the core's log anywhere nor names a cache file; and open no
// listener but the ones the application opens: exactly one inbound, the TUN inbound by the
// application's tag and interface name, and the controller on 127.0.0.1 with a secret.
CheckedDocument CheckCoreDocument(std::string_view document, const std::filesystem::path &installDirectory);

} // namespace zarn::host
