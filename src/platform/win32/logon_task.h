// The Task Scheduler task that starts the program when its user logs on: the definition in the
// Task Scheduler's XML, its name, and its registration through the Task Scheduler's COM interface
// (ITaskService). COM rather than schtasks /XML: the definition goes to the service as a string, with
// no file in the user's folders that an unelevated program could change before it is read.
#pragma once

#include <filesystem>
#include <string>

namespace zarn::platform::win32 {

// The priority the program starts with: the Task Scheduler's 4, a normal process class with normal
// I/O and memory priority (its default, 7, is below normal, which the core would inherit).
inline constexpr int kLogonTaskPriority = 4;

struct LogonTask {
    std::wstring userId; // the account whose logon starts it, DOMAIN\name; it also runs as that account
    std::filesystem::path program;
};

// The definition: started at `userId`'s logon, in that user's session (interactive token) at the
// highest run level the account has, without a time limit or battery conditions, at a normal
// priority, and never twice at once.
std::wstring logonTaskXml(const LogonTask &task);

// "Zarn VPN at logon (DOMAIN.name, 0123456789ABCDEF)": one task per account and installation. The
// hexadecimal part is a hash of the install folder (in lower case, without a trailing backslash), so
// each installation keeps its own task.
std::wstring logonTaskName(const std::wstring &userId, const std::filesystem::path &installFolder);

// The account of this process as DOMAIN\name; empty when it cannot be read.
std::wstring currentAccount();

// Registers (or replaces) the task named `name` in the Task Scheduler's root folder. Needs the
// administrator's rights the program runs with. False with the reason in `why`.
bool registerLogonTask(const std::wstring &name, const std::wstring &xml, std::string *why);

// Deletes it; a task that is not there counts as deleted.
bool deleteLogonTask(const std::wstring &name, std::string *why);

// Whether the task is registered, enabled, and starts `program`.
bool logonTaskStarts(const std::wstring &name, const std::filesystem::path &program);

} // namespace zarn::platform::win32
