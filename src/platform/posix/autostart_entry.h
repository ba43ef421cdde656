// The XDG autostart entry that starts the program at logon: where it lies, what it says, and whether
// an entry found there still starts the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform {

// $XDG_CONFIG_HOME/autostart/com.zarnvpn.ZarnVPN.desktop ($XDG_CONFIG_HOME: ~/.config when unset or
// not absolute), named after the program's desktop entry. Nothing when there is no home folder.
std::optional<std::filesystem::path> autostartEntryFile();

// The entry's text, starting `program` with no arguments. Nothing for a path the Exec key cannot
// carry (a control character in it).
std::optional<std::string> autostartEntryText(const std::filesystem::path &program);

// Whether the desktop would start `program` from this entry: an application entry, not hidden and
// not switched off ("X-GNOME-Autostart-enabled=false"), whose command runs exactly that program.
bool autostartEntryStarts(std::string_view entry, const std::filesystem::path &program);

} // namespace zarn::platform
