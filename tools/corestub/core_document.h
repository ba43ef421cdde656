// The parts of an accepted document the stand-in acts on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::corestub {

struct OutboundInfo {
    std::string tag;
    std::string type;
    std::string server; // relay host; empty for "direct"
    int serverPort = 0;
    std::string detour; // tag of the outbound this one dials through, or empty
};

struct CoreDocument {
    std::string controllerHost; // where the stand-in listens: always a loopback address
    int controllerPort = 0;
    std::string secret; // empty: the controller asks for no authorization
    std::vector<OutboundInfo> outbounds;

    const OutboundInfo *findOutbound(std::string_view tag) const;
};

// Reads (`file` "stdin": from standard input, as the real core), decodes and checks the document the way the real core does before it starts. On failure
// returns nothing and sets `error` to the line the real core would log (without its level prefix).
std::optional<CoreDocument> loadCoreDocument(const std::filesystem::path &file, std::string &error);
// The same for a document already read; `name` stands for the file in messages.
std::optional<CoreDocument> decodeCoreDocument(std::string_view text, const std::string &name, std::string &error);

} // namespace zarn::corestub
