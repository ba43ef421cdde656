/*
 * Answers whether this process may run the core itself, and otherwise gives a helper its footing:
 * a private runtime folder, a lock on it and a check of the program folder. The folder has to
 * exist before it can be locked, so prepareRuntimeDirectory comes before lockDirectory. Faults
 * come back as text or through `why`, and an empty optional from the two folder checks means no
 * fault.
 */
#include "platform/posix/helper_support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>

namespace zarn::platform {
namespace {

// Nothing means the path passed. Mode 0755 passes, while 0775 fails on the group's write bit.
std::optional<std::string> ownedAndNotShared(const std::filesystem::path &path, const char *what)
{
    struct stat info {};
    // lstat looks at the name itself; stat would follow a link and the link test below could never
    // match.
    if (::lstat(path.c_str(), &info) != 0)
        return std::string("cannot examine the ") + what + " " + path.string() + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode))
        return std::string("the ") + what + " " + path.string() + " is a symbolic link";
    if (info.st_uid != ::geteuid())
        return std::string("the ") + what + " " + path.string() + " belongs to uid " + std::to_string(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string("others may write to the ") + what + " " + path.string();
    return std::nullopt;
}

} // namespace

bool canRunCoreInProcess()
{
    if (::geteuid() == 0)
        return true;
    // Pid 0 asks about the calling thread. Version 3 spreads the capabilities over 32-bit words:
    // CAP_NET_ADMIN is 12, so it is bit 12 of word 0.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const auto &word = data[CAP_TO_INDEX(CAP_NET_ADMIN)];
    const bool held = (word.effective & word.permitted & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
    const int securebits = ::prctl(PR_GET_SECUREBITS);
    // Bit 6: SECBIT_NO_CAP_AMBIENT_RAISE.
    return held && securebits >= 0 && (securebits & (1 << 6)) == 0;
}

std::filesystem::path helperRuntimeDirectory()
{
    const char *chosen = std::getenv("ZARN_HELPER_RUNTIME_DIR");
    // An empty or relative value falls through to the fixed folder.
    if (chosen != nullptr && chosen[0] == '/' && std::getenv("PKEXEC_UID") == nullptr && ::getauxval(AT_SECURE) == 0)
        return chosen;
    return "/run/zarn-vpn";
}

std::optional<std::string> prepareRuntimeDirectory(const std::filesystem::path &directory)
{
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + directory.string() + ": " + std::strerror(errno);
    // The owner check and the mode change both go through this descriptor, so they concern the
    // same folder even if the path is replaced in between. O_NOFOLLOW refuses a link that mkdir
    // reported as EEXIST.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return "cannot open the folder " + directory.string() + ": " + std::strerror(errno);
    struct stat info {};
    std::optional<std::string> fault;
    if (::fstat(fd, &info) != 0)
        fault = "cannot examine " + directory.string() + ": " + std::strerror(errno);
    else if (info.st_uid != ::geteuid())
        fault = directory.string() + " belongs to uid " + std::to_string(info.st_uid);
    else if (::fchmod(fd, 0700) != 0)
        fault = "cannot restrict " + directory.string() + ": " + std::strerror(errno);
    ::close(fd);
    return fault;
}

std::optional<int> lockDirectory(const std::filesystem::path &directory, std::chrono::milliseconds wait,
                                 std::string *why)
{
    // Close-on-exec keeps the lock from outliving its holder: a program started with a copy of
    // this descriptor would go on holding it.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (why != nullptr)
            *why = "cannot open the folder " + directory.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int taken = 0;
    // Tries at once, then about every 20 ms until the deadline, so a `wait` of zero still makes
    // one attempt. Errors other than EWOULDBLOCK end the loop immediately.
    while ((taken = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EWOULDBLOCK &&
           std::chrono::steady_clock::now() < deadline) {
        const timespec step{0, 20'000'000};
        ::nanosleep(&step, nullptr);
    }
    if (taken != 0) {
        // Saved first, because close may overwrite errno and the message depends on it.
        const int error = errno;
        ::close(fd);
        if (why != nullptr)
            *why = error == EWOULDBLOCK ? "another tunnel helper is using " + directory.string()
                                        : "cannot lock " + directory.string() + ": " + std::strerror(error);
        return std::nullopt;
    }
    return fd;
}

std::optional<std::string> installFolderFault(const std::filesystem::path &directory,
                                              const std::filesystem::path &core)
{
    if (auto fault = ownedAndNotShared(directory, "program folder"))
        return fault;
    struct stat info {};
    if (::lstat(core.c_str(), &info) != 0)
        return std::nullopt; // no core yet: a start reports it missing
    return ownedAndNotShared(core, "core file");
}

// Applies to the whole process, and an ignored signal stays ignored across exec, so programs
// started later inherit it unless they reset it.
void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace zarn::platform
