// Files the host opens inside a folder it holds (Linux): relative to the folder's descriptor, so
// the name means that folder even if its path has been swapped for a link since.
#pragma once

#include <string>

namespace zarn::platform {

struct HeldDirectory {
    int fd;
};

// Opens `name` in `folder` for writing, emptied, created with mode 0600 when missing, never through a
// symbolic link; close-on-exec. -1 with the reason in `why`.
int openOutputIn(const HeldDirectory &folder, const std::string &name, std::string &why);

} // namespace zarn::platform
