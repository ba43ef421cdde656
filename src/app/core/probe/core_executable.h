// Where the proxy core lies: beside the running program, under the core's name for this OS.
#pragma once

#include <filesystem>
#include <optional>

namespace zarn {

class SingBoxLocator {
public:
    // `directory`: the folder to look in; empty means the running program's own folder.
    explicit SingBoxLocator(std::filesystem::path directory = {});

    // The core file when it exists now; nothing otherwise.
    std::optional<std::filesystem::path> singBoxExecutable() const;

    // As singBoxExecutable(), but a path once found is kept for this locator's lifetime; a miss is
    // not kept, so a core put in place later is still found.
    std::optional<std::filesystem::path> resolveSingBoxExecutable();

private:
    std::filesystem::path m_directory;
    std::optional<std::filesystem::path> m_found;
};

} // namespace zarn
