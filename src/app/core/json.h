#pragma once

#include <nlohmann/json.hpp>

namespace zarn {

// Objects keep their keys in insertion order: the core's documents and the backend's request
// bodies are compared and read in a fixed key order.
using Json = nlohmann::ordered_json;

} // namespace zarn
