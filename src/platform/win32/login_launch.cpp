/*
 * Ties the launch-at-login setting to a logon task whose name is derived from the current account
 * and the program's folder. Query and change must therefore get the same program path, or they
 * address different tasks.
 */
#include "platform/login_launch.h"

#include "platform/platform.h"
#include "platform/win32/logon_task.h"

namespace zarn::platform {

std::filesystem::path installedProgram()
{
    return executablePath();
}

bool launchesAtLogin(const std::filesystem::path &program)
{
    const std::wstring account = win32::currentAccount();
    // With no readable account there is no name to look up, so the answer is false.
    return !account.empty() && win32::logonTaskStarts(win32::logonTaskName(account, program.parent_path()), program);
}

bool setLaunchAtLogin(const std::filesystem::path &program, bool on, std::string *why)
{
    const std::wstring account = win32::currentAccount();
    if (account.empty()) {
        if (why != nullptr)
            *why = "cannot tell which account this program runs as";
        return false;
    }
    const std::wstring name = win32::logonTaskName(account, program.parent_path());
    if (!on)
        return win32::deleteLogonTask(name, why);
    return win32::registerLogonTask(name, win32::logonTaskXml({account, program}), why);
}

} // namespace zarn::platform
