#include "platform/process.h"

#include "text.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include <string_view>

namespace zarn::platform {

struct ChildProcess {
    HANDLE process = nullptr;
    HANDLE job = nullptr; // null when the job could not be set up: the core still runs
    DWORD id = 0;
};

namespace {

constexpr DWORD kStillActive = 259;
constexpr DWORD kPathLimit = MAX_PATH;

bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

DWORD milliseconds(std::chrono::milliseconds limit)
{
    return limit.count() <= 0 ? 0 : static_cast<DWORD>(limit.count());
}

} // namespace

void ChildProcessDeleter::operator()(ChildProcess *child) const
{
    if (child == nullptr)
        return;
    ::CloseHandle(child->process);
    // The kill-on-close limit ends whatever is still in the job.
    if (child->job != nullptr)
        ::CloseHandle(child->job);
    delete child;
}

ChildHandle spawnTiedChild(const SpawnRequest &request, std::string *error)
{
    // The command line names the program (quoted) and is written into by CreateProcessW.
    std::wstring commandLine = win32::quoteArgument(request.program.wstring(), true);
    if (!request.args.empty())
        commandLine += L" " + win32::joinArguments(request.args);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE log = INVALID_HANDLE_VALUE;
    if (!request.logFile.empty())
        log = ::CreateFileW(request.logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log != INVALID_HANDLE_VALUE ? log : nullptr;
    startup.hStdError = startup.hStdOutput;

    PROCESS_INFORMATION created{};
    const std::wstring workingDirectory = request.workingDirectory.wstring();
    const BOOL ok = ::CreateProcessW(
        nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &created);
    const DWORD createError = ::GetLastError();
    if (log != INVALID_HANDLE_VALUE)
        ::CloseHandle(log); // the child has its own copy
    if (!ok) {
        if (error != nullptr)
            *error = "CreateProcessW failed with error " + std::to_string(createError);
        return {};
    }

    // Into the job before it runs a single instruction, so that it can never outlive the host.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        ::AssignProcessToJobObject(job, created.hProcess);
    }
    ::ResumeThread(created.hThread);
    ::CloseHandle(created.hThread);
    return ChildHandle(new ChildProcess{created.hProcess, job, created.dwProcessId});
}

WaitResult waitForExit(ChildProcess &child, std::chrono::milliseconds limit)
{
    switch (::WaitForSingleObject(child.process, milliseconds(limit))) {
    case WAIT_OBJECT_0:
        return WaitResult::Exited;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

bool isRunning(ChildProcess &child)
{
    DWORD code = 0;
    return ::GetExitCodeProcess(child.process, &code) && code == kStillActive;
}

void terminate(ChildProcess &child)
{
    ::TerminateProcess(child.process, 1);
}

void kill(ChildProcess &child)
{
    ::TerminateProcess(child.process, 1);
}

std::int64_t processId(const ChildProcess &child)
{
    return child.id;
}

int terminateStrayProcesses(const std::filesystem::path &program, std::chrono::milliseconds waitEach)
{
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    const std::wstring name = program.filename().wstring();
    const std::wstring path = program.wstring();
    int found = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (!sameIgnoringCase(entry.szExeFile, name))
            continue;
        HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                                       FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t image[kPathLimit];
        DWORD size = kPathLimit;
        // A core of the same name from any other folder belongs to somebody else.
        if (::QueryFullProcessImageNameW(process, 0, image, &size) && sameIgnoringCase({image, size}, path)) {
            ++found;
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, milliseconds(waitEach));
        }
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

} // namespace zarn::platform
