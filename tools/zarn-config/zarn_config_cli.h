#pragma once

#include "app/core/vpn_config.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// zarn-config order|tunnel|probe --envelope FILE [options]; returns the process exit status.
// `programDirectory` is where the rule-set files are looked up unless --exe-dir says otherwise.
// Parses a catalogue file's text; on any fault writes one line naming it to `err` and returns nothing.
std::optional<VpnConfig> readCatalogue(std::string_view text, const std::string &name, std::ostream &err);

int runZarnConfig(const std::vector<std::string> &args, const std::filesystem::path &programDirectory,
                  std::ostream &out, std::ostream &err);

} // namespace zarn
