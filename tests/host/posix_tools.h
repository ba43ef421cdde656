// Small Linux tools of the host tests: running a system program and finding the ip tool.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace zarn::host::test {

// Runs a program and waits for it; its exit status, or -1.
inline int run(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    std::vector<std::string> copy = command;
    for (std::string &argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::optional<std::string> findIpTool()
{
    for (const char *candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(candidate, X_OK) == 0)
            return std::string(candidate);
    return std::nullopt;
}

} // namespace zarn::host::test
