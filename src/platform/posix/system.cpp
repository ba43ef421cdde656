/*
 * Answers the program's questions about rights, folders and helper programs on Linux, and does its
 * private file work. Folder lookups accept only absolute paths from the environment; homeDirectory
 * falls back to the password database, and userStateDirectory builds on it. The file writers
 * refuse a symbolic link as the last path component and create files with mode 0600.
 * holdPrivateDirectory checks a folder once and keeps it open, and openOutputIn and removeFileIn
 * then work relative to that descriptor, so renaming or replacing the folder's path later does not
 * redirect them. Questions that have no counterpart here get fixed answers.
 */
#include "platform/platform.h"
#include "platform/posix/files.h"
#include "platform/posix/helper_support.h"
#include "platform/posix/user_folders.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zarn::platform {
namespace {

constexpr std::array<std::string_view, 2> kNeedAdminPhrases{"operation not permitted", "permission denied"};

// Looks at the effective set, the rights in force now, for the calling thread (pid 0). Version 3
// spreads the capabilities over two 32-bit words: CAP_NET_ADMIN is number 12, so it is bit 12 of
// word 0. A failed query counts as not having it.
bool hasNetAdminCapability()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0)
        return false;
    return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

// Where a program of this name would be found the way pkexec and env look it up; empty entries of
// PATH (the current folder) are not searched.
std::optional<std::filesystem::path> findOnPath(std::string_view name)
{
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        // The first match wins. "/usr/bin::bin:/bin" tries /usr/bin, skips the empty and the
        // relative entry, then tries /bin; without a further colon the rest becomes empty and the
        // loop ends.
        const auto colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (entry.empty() || entry.front() != '/')
            continue;
        const std::filesystem::path candidate = std::filesystem::path(entry) / name;
        struct stat info {};
        // stat follows links, so a link to an executable file counts, while a folder, which often
        // has the execute bit too, does not.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> absoluteFromEnvironment(const char *name)
{
    const char *value = std::getenv(name);
    // An empty value is refused here as well, since its first character is the terminator.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeDirectory()
{
    if (auto home = absoluteFromEnvironment("HOME"))
        return home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd *found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry, and only `found` tells. Its strings
    // live in `buffer`, so the path is copied out before returning.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}


bool isElevated()
{
    return ::geteuid() == 0 || hasNetAdminCapability();
}

// Empty when pkexec is not on PATH; otherwise a complete argv that starts with pkexec's absolute
// path, as startPipedChild requires.
std::vector<std::string> elevatedHelperCommand(const std::filesystem::path &helper)
{
    const auto pkexec = findOnPath("pkexec");
    if (!pkexec)
        return {};
    return {pkexec->string(), helper.string()};
}

std::optional<int> relaunchForRights()
{
    return std::nullopt;
}

std::filesystem::path executablePath()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> userStateDirectory()
{
    if (auto state = absoluteFromEnvironment("XDG_STATE_HOME"))
        return state;
    if (auto home = homeDirectory())
        return *home / ".local" / "state";
    return std::nullopt;
}

// For /a/b it makes /a and then /a/b. Folders that exist already are passed over with their mode
// unchanged. The first other failure ends the walk without a report, so a caller notices only on
// using the folder.
void createPrivateDirectory(const std::filesystem::path &directory)
{
    std::filesystem::path partial;
    for (const auto &part : directory) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

bool writePrivateFile(const std::filesystem::path &file, std::string_view bytes, std::string *why)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (why != nullptr)
            *why = errno == ELOOP ? "refusing to write " + file.string() + ": it is a symbolic link"
                                  : "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // A file left from an earlier run keeps its old mode through O_CREAT.
    bool ok = ::fchmod(fd, 0600) == 0;
    while (ok && !bytes.empty()) {
        // write may take fewer bytes than offered, so the loop goes on with what is left. A result
        // of 0 counts as a failure, or the loop could spin forever.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
            bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // close stands first so that it runs after a failed write too; its own error also makes the
    // result false.
    ok = ::close(fd) == 0 && ok;
    if (!ok && why != nullptr)
        *why = "cannot write " + file.string();
    return ok;
}

bool removeFile(const std::filesystem::path &file)
{
    return ::unlink(file.c_str()) == 0; // never follows a link
}

void HeldDirectoryDeleter::operator()(HeldDirectory *directory) const
{
    if (directory == nullptr)
        return;
    ::close(directory->fd);
    delete directory;
}

// Returns -1 with the reason in `why`. An absolute name would make openat disregard the folder, so
// `name` has to be relative to it.
int openOutputIn(const HeldDirectory &folder, const std::string &name, std::string &why)
{
    const int fd = ::openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        why = errno == ELOOP ? "refusing to write " + name + ": it is a symbolic link"
                             : "cannot open " + name + ": " + std::strerror(errno);
    return fd;
}

bool removeFileIn(const HeldDirectory &folder, const std::string &name)
{
    return ::unlinkat(folder.fd, name.c_str(), 0) == 0; // never follows a link
}

DirectoryHold holdPrivateDirectory(const std::filesystem::path &directory, std::string *why)
{
    const auto refuse = [&](const std::string &what) {
        if (why != nullptr)
            *why = "refusing the folder " + directory.string() + ": " + what;
        return DirectoryHold();
    };
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved before lstat can overwrite it. The open can fail with ENOTDIR for a link as well
        // as for a plain file, so lstat is what tells them apart.
        const int error = errno;
        struct stat link {};
        if (::lstat(directory.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return refuse("it is a symbolic link");
        return refuse(std::string("cannot open it: ") + std::strerror(error));
    }
    // From here the hold owns the descriptor, so the refusals below close it on their way out.
    DirectoryHold held(new HeldDirectory{fd});
    struct stat info {};
    // Asks the open descriptor, not the path, so the owner checked is that of the very folder
    // being held.
    if (::fstat(fd, &info) != 0)
        return refuse(std::string("cannot tell what it is: ") + std::strerror(errno));
    // Anybody else who owns it could swap the files in it for links to files of this user's.
    if (info.st_uid != ::geteuid())
        return refuse("it belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
                      std::to_string(::geteuid()));
    return held;
}

std::string_view coreExecutableName()
{
    return "sing-box";
}

RightsPrompt rightsPrompt()
{
    return RightsPrompt::administratorPassword;
}

std::string_view missingCoreMessage()
{
    return "sing-box is not next to the app. Run tools/fetch-sing-box.sh.";
}

// The span points at a constant with static lifetime, so it stays valid for as long as the program
// runs.
std::span<const std::string_view> extraNeedAdminPhrases()
{
    return kNeedAdminPhrases;
}

std::optional<std::filesystem::path> ownPluginFolder()
{
    return std::nullopt;
}

std::optional<bool> appsUseLightTheme()
{
    return std::nullopt;
}

void setDarkTitleBar(std::uintptr_t, bool) {}

void enableGpuPreference() {}

std::filesystem::path pingProgram()
{
    // Without a match the bare name is returned, which leaves the lookup, or the failure, to
    // whoever starts it.
    return findOnPath("ping").value_or(std::filesystem::path("ping"));
}

std::vector<std::string> pingArguments(const std::string &host, int timeoutMs)
{
    // ping's -W takes seconds, so the limit is rounded up and is at least 1: 1500 gives 2, 2000
    // gives 2, 200 and 0 give 1. Dividing first avoids the overflow that adding 999 could cause.
    const int seconds = std::max(1, timeoutMs / 1000 + (timeoutMs % 1000 > 0 ? 1 : 0));
    // One echo request, and -n keeps ping from spending time on reverse name lookups.
    return {"-c", "1", "-W", std::to_string(seconds), "-n", host};
}

std::string pingOutputToUtf8(std::string_view bytes)
{
    return std::string(bytes);
}

} // namespace zarn::platform
