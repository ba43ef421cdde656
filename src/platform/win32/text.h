// UTF-8 above, UTF-16 at the Windows API: the conversions and the quoting of command lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::win32 {

// Invalid input converts to an empty string.
std::wstring toUtf16(std::string_view text);
std::string toUtf8(std::wstring_view text);

// One argument quoted so that CommandLineToArgvW (and the C runtime) reads it back unchanged.
// `always`: quote even when nothing needs it (used for paths, which may gain spaces).
std::wstring quoteArgument(std::wstring_view argument, bool always = false);

// The arguments joined by spaces, each quoted as needed; paths (anything with a backslash) are
// always quoted.
std::wstring joinArguments(const std::vector<std::string> &args);

// What follows the program name on a command line, as it stands. The program name ends where the C
// runtime ends argv[0]: at the closing quote when it begins with one, else at the first space or
// tab; the blanks after it are skipped.
std::wstring_view argumentsOf(std::wstring_view commandLine);

} // namespace zarn::platform::win32
