/*
 * Builds the real folders, files, ports and environment values that host tests run against, and
 * reads process state back from /proc. CoreFolders keeps its folders inside one TempFolder, and
 * both installers write to the file name that core() also uses. A test can therefore start that
 * file and later pass the same path to processesRunning(), which relies on processEnded() to leave
 * out the dead.
 */
#include "host_test_support.h"

#include "platform/platform.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::host::test {

TempFolder::TempFolder(const std::string &prefix)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = std::filesystem::temp_directory_path() /
                               (prefix + "-" + std::to_string(random()) + std::to_string(attempt));
        // Returns false when the directory already exists, so a taken name leads to another
        // attempt instead of two tests sharing a folder.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder()
{
    // With an error code, a failed removal leaves files behind instead of throwing from the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// m_root must stay declared before the two paths: members are built in declaration order, and both
// paths read it.
CoreFolders::CoreFolders() : m_program(m_root.path() / "program"), m_data(m_root.path() / "data")
{
    std::filesystem::create_directory(m_program);
    std::filesystem::create_directory(m_data);
}

std::filesystem::path CoreFolders::core() const
{
    return m_program / platform::coreExecutableName();
}

std::filesystem::path CoreFolders::installStubCore(std::optional<std::filesystem::path> folder) const
{
    // A folder passed in must already exist, since copy_file creates no parents.
    const auto target = folder.value_or(m_program) / platform::coreExecutableName();
    std::filesystem::copy_file(ZARN_CORESTUB_PATH, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

void CoreFolders::installScriptCore(const std::string &script) const
{
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before anyone runs it.
    std::ofstream(core(), std::ios::binary) << script;
    std::filesystem::permissions(core(), std::filesystem::perms::owner_all);
}

std::filesystem::path CoreFolders::makeFolder(const std::string &name) const
{
    const auto folder = m_root.path() / name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string coreDocument(int controllerPort)
{
    return R"({"log":{"level":"info"},"outbounds":[{"type":"direct","tag":"direct"}],)"
           R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:)" +
           std::to_string(controllerPort) + R"(","secret":"test-secret"}}})";
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which makes bind pick a free one; getsockname then writes the chosen
    // port into this same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string readFile(const std::filesystem::path &file)
{
    // A file that cannot be opened yields an empty string, so tests can poll a log before it
    // exists.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string> &value)
    : m_name(std::move(name))
{
    // Copied before the change below, which may invalidate the pointer from getenv.
    if (const char *previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}


std::vector<pid_t> processesRunning(const std::filesystem::path &program)
{
    std::vector<pid_t> found;
    // The exe links hold resolved paths, so symlinks in the argument must be resolved before
    // comparing.
    const auto target = std::filesystem::weakly_canonical(program);
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        // Keeps only fully numeric names: "1234" is a process, "self" is skipped.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size())
            continue;
        std::error_code linkError;
        // An unreadable link gives an empty path, which does not match the target.
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == target && !processEnded(pid))
            found.push_back(pid);
    }
    return found;
}

bool processEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The process name may itself contain parentheses, so the last one counts: in "42 (a) b) Z 1"
    // the state two characters on is Z.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

} // namespace zarn::host::test
