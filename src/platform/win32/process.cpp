#include "platform/process.h"

#include "files.h"
#include "text.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::platform {

struct ChildProcess {
    HANDLE process = nullptr;
    HANDLE job = nullptr;    // null when the job could not be set up: the core still runs
    DWORD id = 0;
    HANDLE feeder = nullptr; // the thread writing the child's input; ends once it is read or the child is gone
};

namespace {

constexpr DWORD kStillActive = 259;
constexpr DWORD kResumeFailureWait = 400;

bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The full Win32 path of the process's executable, however long; nothing when it cannot be read.
std::optional<std::wstring> imagePath(HANDLE process)
{
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= win32::kLongestPath) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
            buffer.resize(size);
            return buffer;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    return std::nullopt;
}

// What a feeding thread writes, and where; it owns both and closes the pipe when done.
struct Feed {
    HANDLE pipe;
    std::string bytes;
};

DWORD WINAPI feedInput(void *parameter)
{
    Feed *feed = static_cast<Feed *>(parameter);
    std::string_view left = feed->bytes;
    while (!left.empty()) {
        DWORD written = 0;
        if (!::WriteFile(feed->pipe, left.data(), static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 20)),
                         &written, nullptr) ||
            written == 0)
            break; // the child has gone
        left.remove_prefix(written);
    }
    ::CloseHandle(feed->pipe); // the end of the document
    delete feed;
    return 0;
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
    // The kill-on-close limit ends whatever is still in the job.
    if (child->job != nullptr)
        ::CloseHandle(child->job);
    if (child->feeder != nullptr) {
        // A child still reading its input is ended here even without a job: the write that waits for
        // it then fails, and the feeding thread ends.
        if (::WaitForSingleObject(child->feeder, 0) != WAIT_OBJECT_0)
            ::TerminateProcess(child->process, 1);
        ::WaitForSingleObject(child->feeder, INFINITE);
        ::CloseHandle(child->feeder);
    }
    ::CloseHandle(child->process);
    delete child;
}

ChildHandle spawnTiedChild(const SpawnRequest &request, std::string *error)
{
    const auto fail = [error](std::string why) {
        if (error != nullptr)
            *error = std::move(why);
        return ChildHandle();
    };

    // The command line names the program (quoted) and is written into by CreateProcessW.
    std::wstring commandLine = win32::quoteArgument(request.program.wstring(), true);
    if (!request.args.empty())
        commandLine += L" " + win32::joinArguments(request.args);

    // Not inheritable: only the copy made for the child below is. Never opened through a link.
    HANDLE log = nullptr;
    if (!request.logFile.empty()) {
        std::string why;
        const win32::OpenResult opened =
            request.logFolder != nullptr
                ? win32::openOutputFileIn(*request.logFolder, request.logFile, FILE_SHARE_READ, log, why)
                : win32::openOutputFile(request.logFile, FILE_SHARE_READ, log, why);
        switch (opened) {
        case win32::OpenResult::Opened:
            break;
        case win32::OpenResult::Failed:
            log = nullptr; // the start goes on; the output is lost
            break;
        case win32::OpenResult::Refused:
            return fail(why);
        }
    }

    // The child inherits exactly its standard handles, and only as inheritable copies made for it:
    // without the list it would also inherit whatever inheritable handle another thread of this
    // process holds while it starts a child of its own, and keep it as long as the core runs.
    std::vector<HANDLE> inherited;
    const auto inheritableCopy = [&inherited](HANDLE original) -> HANDLE {
        if (original == nullptr || original == INVALID_HANDLE_VALUE)
            return nullptr;
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
            return nullptr;
        inherited.push_back(copy);
        return copy;
    };
    // The input: an anonymous pipe (no name another process could open), both ends not inheritable;
    // the child gets a copy of the reading end, the writing end stays here.
    HANDLE inputRead = nullptr;
    HANDLE inputWrite = nullptr;
    if (!request.input.empty() && !::CreatePipe(&inputRead, &inputWrite, nullptr, 0)) {
        const DWORD pipeError = ::GetLastError();
        if (log != nullptr)
            ::CloseHandle(log);
        return fail("CreatePipe failed with error " + std::to_string(pipeError));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = inheritableCopy(inputRead != nullptr ? inputRead : ::GetStdHandle(STD_INPUT_HANDLE));
    startup.StartupInfo.hStdOutput = inheritableCopy(log);
    startup.StartupInfo.hStdError = startup.StartupInfo.hStdOutput;
    const auto closeInherited = [&inherited, &log, &inputRead] {
        for (HANDLE handle : inherited)
            ::CloseHandle(handle);
        inherited.clear();
        if (log != nullptr)
            ::CloseHandle(log);
        log = nullptr;
        // Only the child holds the reading end now: when it goes, a write waiting on it fails.
        if (inputRead != nullptr)
            ::CloseHandle(inputRead);
        inputRead = nullptr;
    };
    const auto closeInput = [&inputWrite] {
        if (inputWrite != nullptr)
            ::CloseHandle(inputWrite);
        inputWrite = nullptr;
    };

    // An empty list is not allowed: with nothing to pass on, nothing is inherited at all.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
    std::vector<char> attributeBuffer;
    if (!inherited.empty()) {
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        startup.StartupInfo.cb = sizeof startup;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeBuffer.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
        if (!::InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) ||
            !::UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            const DWORD attributeError = ::GetLastError();
            closeInherited();
            closeInput();
            return fail("setting up the inherited handles failed with error " +
                        std::to_string(attributeError));
        }
    }

    PROCESS_INFORMATION created{};
    const std::wstring workingDirectory = request.workingDirectory.wstring();
    const BOOL ok = ::CreateProcessW(
        nullptr, commandLine.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags, nullptr,
        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup.StartupInfo, &created);
    const DWORD createError = ::GetLastError();
    if (startup.lpAttributeList != nullptr)
        ::DeleteProcThreadAttributeList(startup.lpAttributeList);
    closeInherited(); // the child has its own copies
    if (!ok) {
        closeInput();
        return fail("CreateProcessW failed with error " + std::to_string(createError));
    }

    // Into the job before it runs a single instruction, so that it can never outlive the host.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        ::AssignProcessToJobObject(job, created.hProcess);
    }
    ChildHandle child(new ChildProcess{created.hProcess, job, created.dwProcessId});
    const DWORD resumed = ::ResumeThread(created.hThread);
    const DWORD resumeError = ::GetLastError();
    ::CloseHandle(created.hThread);
    if (resumed == static_cast<DWORD>(-1)) {
        // A core that never ran must not stay behind suspended: end it before saying so.
        ::TerminateProcess(child->process, 1);
        ::WaitForSingleObject(child->process, kResumeFailureWait);
        closeInput();
        return fail("ResumeThread failed with error " + std::to_string(resumeError));
    }
    if (inputWrite != nullptr) {
        // Written while the child reads: a document larger than the pipe would block a plain write.
        auto *feed = new Feed{inputWrite, request.input};
        inputWrite = nullptr;
        child->feeder = ::CreateThread(nullptr, 0, &feedInput, feed, 0, nullptr);
        if (child->feeder == nullptr)
            feedInput(feed); // no thread: written here, as far as the pipe takes it at once
    }
    return child;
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
        // A core of the same name from any other folder belongs to somebody else.
        const std::optional<std::wstring> image = imagePath(process);
        if (image && sameIgnoringCase(*image, path)) {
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
