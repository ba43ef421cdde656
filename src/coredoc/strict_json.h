// JSON read strictly enough that what was checked is what will run: a key given twice in one object
// is refused (a decoder that merges repeats, as the core's does, would see something no check saw),
// and so is nesting deeper than the caller allows (a check walks the tree recursively).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zarn::coredoc {

struct StrictJson {
    nlohmann::ordered_json value;    // keys in the order they came; valid when fault is empty
    std::optional<std::string> fault; // why the text was refused
};

// Parses `text` as one JSON value. `maxDepth` counts containers: a top-level object holding a list
// is two deep.
StrictJson parseStrictJson(std::string_view text, int maxDepth);

} // namespace zarn::coredoc
