// Files the host writes while elevated, in folders its unelevated user can also write to: nothing
// is ever written or deleted through a link, junction or other reparse point planted there.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace zarn::platform::win32 {

enum class OpenResult {
    Opened,  // a plain file with one name, now empty
    Failed,  // could not be opened (missing folder, a directory, no access): nothing was touched
    Refused, // the name holds a reparse point or a file that is not plain: left as it is
};

// Opens `file` for writing and empties it, creating it when missing. The name itself is opened, never
// what a reparse point at it leads to, and only a plain disk file with no other names (hard links)
// is accepted. `handle` is not inheritable; `why` tells what was refused or failed.
OpenResult openOutputFile(const std::filesystem::path &file, DWORD shareMode, HANDLE &handle,
                          std::string &why);

} // namespace zarn::platform::win32
