// Files the host writes while elevated, in folders its unelevated user can also write to: nothing
// is ever written or deleted through a link, junction or other reparse point planted there.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace zarn::platform {

// A folder held open (platform.h): while held, nobody can rename, move or delete it.
struct HeldDirectory {
    HANDLE handle;
};

} // namespace zarn::platform

namespace zarn::platform::win32 {

// The longest path Windows knows, in UTF-16 units.
constexpr std::size_t kLongestPath = 32768;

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

// The same for `name`, a plain file name inside a held folder, opened relative to the folder's handle:
// whatever its path has become since it was held, the file lands in that folder.
OpenResult openOutputFileIn(const HeldDirectory &folder, const std::filesystem::path &name, DWORD shareMode,
                            HANDLE &handle, std::string &why);

// Opens `name` inside a held folder as itself (a link or junction there is what is opened, never its
// target) with `access`; null when it cannot.
HANDLE openNameIn(const HeldDirectory &folder, const std::filesystem::path &name, ACCESS_MASK access,
                  ULONG shareMode, ULONG disposition, ULONG options);

} // namespace zarn::platform::win32
