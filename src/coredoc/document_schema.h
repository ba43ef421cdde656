// The keys and value kinds the core accepts, checked as strictly as the real core decodes.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zarn::coredoc {

// Walks every object of the document. Returns the first fault (an unknown key, a value of the
// wrong kind, an unknown outbound type, an interface or route address without a valid prefix
// length) in the wording of the real core's decoder, or nothing.
// JSON null is accepted for every key, as the real decoder leaves such a field at its zero value.
std::optional<std::string> findSchemaFault(const nlohmann::ordered_json &document);

} // namespace zarn::coredoc
