/*
 * Creates the temporary folder tree a host test works in, builds the smallest core document, and
 * turns channel values and replies into comparable text. CoreFolders holds a TempFolder as its
 * root and places the program and data folders inside it, so destroying it removes everything a
 * test wrote there. The describe overload for replies uses the one for values, which calls itself
 * for nested maps.
 */
#include "host_test_support.h"

#include "channel/encodable_value.h"
#include "channel/method_codec.h"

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
        // False means the name is already taken, so the next attempt tries another; other failures
        // throw from here.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// The root is declared before the two paths, so it exists by the time they are derived from it.
CoreFolders::CoreFolders(const std::filesystem::path &dataName)
    : m_program(m_root.path() / "program"), m_data(m_root.path() / dataName)
{
    std::filesystem::create_directory(m_program);
    // Unlike the program folder, the data name may have several levels, so missing parents are
    // made too.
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

std::string describe(const channel::EncodableValue &value)
{
    if (value.isNull())
        return "null";
    if (const auto *text = value.asString())
        return *text;
    if (const auto *flag = value.asBool())
        return *flag ? "true" : "false";
    if (const auto *number = value.asInt32())
        return std::to_string(*number) + "i32";
    if (const auto *map = value.asMap()) {
        std::string text = "{";
        // Only the opening brace means no entry yet, hence no comma: two entries give
        // {a:1i32,b:true}.
        for (const auto &[key, entry] : *map)
            text += (text.size() > 1 ? "," : "") + describe(key) + ":" + describe(entry);
        return text + "}";
    }
    return "<other>";
}

std::string describe(const channel::MethodReply &reply)
{
    switch (reply.kind) {
    case channel::MethodReply::Kind::Success:
        return "ok " + describe(reply.value);
    case channel::MethodReply::Kind::Error:
        return "error " + reply.code + " " + reply.message + " " + describe(reply.details);
    case channel::MethodReply::Kind::NotImplemented:
        break;
    }
    return "not-implemented";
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
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the caller goes on.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace zarn::host::test
