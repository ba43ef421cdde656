#include "host_test_support.h"

#include "platform/platform.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace zarn::host::test {

TempFolder::TempFolder(const std::string &prefix)
{
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / (prefix + "-" + std::to_string(random()) + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CoreFolders::CoreFolders(const std::filesystem::path &dataName)
    : m_program(m_root.path() / "program"), m_data(m_root.path() / dataName)
{
    std::filesystem::create_directory(m_program);
    std::filesystem::create_directories(m_data);
}

std::filesystem::path CoreFolders::core() const
{
    return m_program / platform::coreExecutableName();
}

std::filesystem::path CoreFolders::makeFolder(const std::filesystem::path &name) const
{
    const auto folder = m_root.path() / name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string coreDocument(int controllerPort)
{
    return R"({"log":{"level":"info"},)"
           R"("inbounds":[{"type":"tun","tag":"tun-in","interface_name":"ZarnTun","address":["172.19.88.1/30"]}],)"
           R"("outbounds":[{"type":"direct","tag":"direct"}],)"
           R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)" +
           std::to_string(controllerPort) + R"(","secret":"test-secret"}}})";
}

std::string readFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path &file, const std::string &bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace zarn::host::test
