#include "host/core_supervisor.h"

#include "platform/platform.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <utility>

namespace zarn::host {
namespace {

using namespace std::chrono_literals;

constexpr auto kStopWait = 400ms;
constexpr auto kStrayWait = 3000ms;
constexpr std::streamoff kLogTailBytes = 2048;
// The tunnel interface's own addresses, one per family: an interface a crashed core left behind
// may still hold them.
constexpr std::array<std::string_view, 2> kTunnelAddresses = {"172.19.88.1", "fdfe:dcba:9876::1"};
constexpr std::string_view kDataFolderName = "ZarnVPN";
constexpr const char *kLogFileName = "sing-box.log";

struct Phrase {
    std::string_view text;
    std::string_view code;
};

constexpr std::array<Phrase, 3> kNeedAdminPhrases{{
    {"Access is denied", "need_admin"},
    {"privilege", "need_admin"},
    {"Administrator", "need_admin"},
}};

constexpr std::array<Phrase, 2> kTunBusyPhrases{{
    {"already exists", "tun_busy"},
    {"configure tun interface", "tun_busy"},
}};

CoreResult failure(std::string_view code)
{
    return CoreResult{false, std::string(code), std::string(MessageForCode(code))};
}

// Arguments are UTF-8 above the platform layer, whatever the system's narrow encoding is.
std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The one line the host writes about a start it refused or could not make: the failure code says
// what happened, this says why.
void report(const std::string &why)
{
    if (!why.empty())
        std::fprintf(stderr, "zarn_vpn: %s\n", why.c_str());
}

} // namespace

CoreSupervisor::CoreSupervisor() = default;

CoreSupervisor::CoreSupervisor(CorePaths overrides, std::chrono::milliseconds survivalWait)
    : m_paths(std::move(overrides)), m_survivalWait(survivalWait)
{}

CoreSupervisor::~CoreSupervisor()
{
    StopCore();
    FinishStopping(std::chrono::milliseconds::zero());
}

CoreResult CoreSupervisor::StartCore(const std::string &config)
{
    StopCore();
    FinishStopping(); // the old core may still hold the tunnel interface

    if (!platform::isElevated())
        return failure("need_admin");

    // Without its own folder the host would look for the core relative to the current directory.
    const std::filesystem::path core = CoreExecutable();
    std::error_code ec;
    if (core.empty() || !std::filesystem::exists(core, ec) || ec)
        return failure("missing_core"); // nothing else has been touched

    // A core from our own folder (left by a crashed host) would hold the tunnel; one from another
    // folder belongs to somebody else.
    platform::terminateStrayProcesses(core, kStrayWait);
    for (const std::string_view address : kTunnelAddresses)
        platform::removeInterfaceAddress(address);

    // The folder is the user's to change while we write into it with our rights: it must be a real
    // directory, held so that the log we open in it stays in the folder we checked.
    const std::filesystem::path data = dataDirectory();
    std::string why;
    const platform::DirectoryHold held = platform::holdPrivateDirectory(data, &why);
    if (!held) {
        report(why);
        return failure("config_write");
    }

    // The document carries the relay credentials and decides what the core does with our rights: it
    // reaches the core through its standard input only, never a file another process could read or
    // swap.
    platform::removeFileIn(*held, kLogFileName);
    platform::SpawnRequest request{core, {"run", "-c", "stdin", "-D", utf8(data)}, executableDirectory(),
                                   kLogFileName, held.get(), config};
    m_core = platform::spawnTiedChild(request, &why);
    if (!m_core) {
        report(why);
        return failure("spawn");
    }

    const platform::WaitResult survived = platform::waitForExit(*m_core, m_survivalWait);
    if (survived != platform::WaitResult::Exited)
        return CoreResult{true, {}, {}};

    const std::string tail = ReadLogTail();
    StopCore();
    return failure(ClassifyLogTail(tail));
}

void CoreSupervisor::StopCore()
{
    if (!m_core)
        return;
    platform::terminate(*m_core);
    if (platform::waitForExit(*m_core, kStopWait) == platform::WaitResult::Exited) {
        m_core.reset(); // ends whatever is left of its group, reaps it
        return;
    }
    // The caller's 400 ms are up: the core goes on cleaning up, off the caller's clock.
    m_stopping.push_back(std::move(m_core));
}

void CoreSupervisor::FinishStopping(std::chrono::milliseconds grace)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (platform::ChildHandle &core : m_stopping) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left > std::chrono::milliseconds::zero())
            platform::waitForExit(*core, left);
    }
    m_stopping.clear(); // kills what is still running, reaps it
}

bool CoreSupervisor::CoreAlive()
{
    return m_core && platform::isRunning(*m_core);
}

std::string CoreSupervisor::ReadLogTail() const
{
    std::ifstream log(LogFile(), std::ios::binary);
    if (!log)
        return {};
    log.seekg(0, std::ios::end);
    const std::streamoff size = log.tellg();
    if (size <= 0)
        return {};
    const std::streamoff start = size > kLogTailBytes ? size - kLogTailBytes : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    log.seekg(start);
    log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(log.gcount()));
    return tail;
}

std::filesystem::path CoreSupervisor::CoreExecutable() const
{
    const std::filesystem::path directory = executableDirectory();
    return directory.empty() ? std::filesystem::path() : directory / platform::coreExecutableName();
}

std::filesystem::path CoreSupervisor::LogFile() const
{
    return dataDirectory() / kLogFileName;
}

std::filesystem::path CoreSupervisor::ExecutableDirectory()
{
    return platform::executablePath().parent_path();
}

std::filesystem::path CoreSupervisor::DataDirectory()
{
    const auto base = platform::userStateDirectory();
    if (!base)
        return ExecutableDirectory();
    std::filesystem::path directory = *base / kDataFolderName;
    platform::createPrivateDirectory(directory);
    return directory;
}

std::filesystem::path CoreSupervisor::executableDirectory() const
{
    return m_paths.executableDirectory.empty() ? ExecutableDirectory() : m_paths.executableDirectory;
}

std::filesystem::path CoreSupervisor::dataDirectory() const
{
    if (m_paths.dataDirectory.empty())
        return DataDirectory();
    platform::createPrivateDirectory(m_paths.dataDirectory);
    return m_paths.dataDirectory;
}

std::string ClassifyLogTail(std::string_view tail)
{
    for (const Phrase &phrase : kNeedAdminPhrases)
        if (tail.find(phrase.text) != std::string_view::npos)
            return std::string(phrase.code);
    // Some systems word missing rights their own way, and that line may also name the tun interface.
    for (const std::string_view text : platform::extraNeedAdminPhrases())
        if (tail.find(text) != std::string_view::npos)
            return "need_admin";
    for (const Phrase &phrase : kTunBusyPhrases)
        if (tail.find(phrase.text) != std::string_view::npos)
            return std::string(phrase.code);
    return "tunnel";
}

std::string_view MessageForCode(std::string_view code)
{
    if (code == "need_admin")
        return "Zarn needs Administrator rights to create the tunnel.";
    if (code == "missing_core")
        return platform::missingCoreMessage();
    if (code == "config_write")
        return "Could not write the tunnel config.";
    if (code == "spawn")
        return "Could not start sing-box.";
    if (code == "tun_busy")
        return "Another VPN adapter is holding the tunnel. Close other VPN apps and try again.";
    if (code == "tunnel")
        return "Could not start the tunnel.";
    return {};
}

} // namespace zarn::host
