// The user's folders as the XDG base directory rules name them (Linux).
#pragma once

#include <filesystem>
#include <optional>

namespace zarn::platform {

// An absolute directory from the environment variable `name`, or nothing: the rules call relative
// values invalid.
std::optional<std::filesystem::path> absoluteFromEnvironment(const char *name);

// $HOME, else the home folder of the password database; nothing when neither is absolute.
std::optional<std::filesystem::path> homeDirectory();

} // namespace zarn::platform
