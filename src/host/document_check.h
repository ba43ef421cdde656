// What the tunnel helper, which runs as root, accepts as a core document from the unprivileged
// window: only the shapes the application writes, and nothing that makes the core read or write a
// file of the window's choosing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::host {

// The reason `document` is refused, or nothing when it may be run. It must pass the core's strict
// document check (no unknown key, every value of its kind); the only file it may name is one of the
// two rule sets in `installDirectory` (rule-set paths, exactly); and it may not send the core's log
// anywhere (the core's output goes to the helper's own log file) nor name a cache file.
std::optional<std::string> HelperDocumentFault(std::string_view document,
                                               const std::filesystem::path &installDirectory);

} // namespace zarn::host
