/*
 * Locates the proxy core as a regular file beside the running program or in a given folder, and
 * can remember a hit.
 */
#include "app/core/probe/core_executable.h"

#include "platform/platform.h"

#include <system_error>

namespace zarn {

SingBoxLocator::SingBoxLocator(std::filesystem::path directory) : m_directory(std::move(directory)) {}

std::optional<std::filesystem::path> SingBoxLocator::singBoxExecutable() const
{
    std::filesystem::path directory = m_directory;
    if (directory.empty()) {
        const std::filesystem::path self = platform::executablePath();
        if (self.empty())
            return std::nullopt;
        directory = self.parent_path();
    }
    const std::filesystem::path core = directory / std::string(platform::coreExecutableName());
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing, so a missing file, a
    // folder or an unreadable path gives nothing.
    if (!std::filesystem::is_regular_file(core, error))
        return std::nullopt;
    return core;
}

std::optional<std::filesystem::path> SingBoxLocator::resolveSingBoxExecutable()
{
    if (!m_found)
        m_found = singBoxExecutable();
    return m_found;
}

} // namespace zarn
