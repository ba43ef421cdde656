#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace zarn {

// zarn-config order|tunnel|probe --envelope FILE [options]; returns the process exit status.
// `programDirectory` is where the rule-set files are looked up unless --exe-dir says otherwise.
int runZarnConfig(const std::vector<std::string> &args, const std::filesystem::path &programDirectory,
                  std::ostream &out, std::ostream &err);

} // namespace zarn
