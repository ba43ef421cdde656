/*
 * Gives the tests a disposable place on disk, a controlled environment and a view of processes.
 * CoreFolders builds its folders inside a TempFolder and copies the test core there, and the
 * destructor of TempFolder removes the whole tree. A ScopedEnvironment has to exist before a core
 * is started, because a child receives its environment at creation. processesRunning turns an
 * image path into ids, and WatchedProcess turns an id into a handle that outlasts the process.
 * LooseProcess starts a program itself and ends it on destruction.
 */
#include "windows_test_support.h"

#include "platform/platform.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zarn::host::test {
namespace {

// The lengths are passed explicitly, so neither view needs a terminator. The ordinal comparison
// does not depend on the user's locale.
bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::filesystem::path userTempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD size = ::GetTempPathW(MAX_PATH + 1, buffer);
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed, which is then above MAX_PATH.
    if (size == 0 || size > MAX_PATH)
        throw std::runtime_error("GetTempPathW failed");
    return std::filesystem::path(std::wstring(buffer, size));
}

} // namespace

std::filesystem::path testCoreBinary()
{
    return platform::executablePath().parent_path() / L"core" / L"sing-box.exe";
}

std::filesystem::path tiedHostBinary()
{
    return platform::executablePath().parent_path() / L"windows_tied_host.exe";
}

TempFolder::TempFolder(const std::wstring &prefix)
{
    std::random_device random;
    const std::filesystem::path base = userTempFolder();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / (prefix + L"-" + std::to_wstring(random()) + std::to_wstring(attempt));
        // create_directory returns false when the folder already exists, so only a folder made
        // here is adopted. That matters because the destructor deletes everything in it. Other
        // errors throw.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder()
{
    // With an error code remove_all does not throw from the destructor; what cannot be deleted,
    // such as a running program, is left behind silently.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// The initializers use m_root, so it must stay declared before the two paths. Being first, it is
// also destroyed last.
CoreFolders::CoreFolders(const std::wstring &dataName)
    : m_program(m_root.path() / L"program"), m_data(m_root.path() / dataName)
{
    std::filesystem::create_directory(m_program);
    std::filesystem::create_directories(m_data);
}

std::filesystem::path CoreFolders::installCore(std::optional<std::filesystem::path> folder) const
{
    // The target folder must already exist, since copy_file creates none and throws on failure.
    const auto target = folder.value_or(m_program) / L"sing-box.exe";
    std::filesystem::copy_file(testCoreBinary(), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::filesystem::path CoreFolders::makeFolder(const std::wstring &name) const
{
    const auto folder = m_root.path() / name;
    std::filesystem::create_directories(folder);
    return folder;
}

std::string readFile(const std::filesystem::path &file)
{
    // Binary mode keeps line endings as they are. A file that cannot be opened reads as an empty
    // string, just like an empty file.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path &file, const std::string &bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the function returns.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::optional<std::string> &value)
    : m_name(std::move(name))
{
    // This first call counts the terminator and the second does not: for "abc" they return 4 and
    // 3. Zero means the variable is not set, so m_previous stays empty and the destructor removes
    // the variable.
    const DWORD size = ::GetEnvironmentVariableW(m_name.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring previous(size, L'\0');
        previous.resize(::GetEnvironmentVariableW(m_name.c_str(), previous.data(), size));
        m_previous = previous;
    }
    if (value) {
        // Test values are ASCII apart from what the tests spell out in UTF-8.
        const int length =
            ::MultiByteToWideChar(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, value->data(), static_cast<int>(value->size()), wide.data(),
                              length);
        ::SetEnvironmentVariableW(m_name.c_str(), wide.c_str());
    } else {
        ::SetEnvironmentVariableW(m_name.c_str(), nullptr);
    }
}

// Objects for the same name must be destroyed in reverse order of creation, or an older value is
// overwritten by a newer one.
ScopedEnvironment::~ScopedEnvironment()
{
    ::SetEnvironmentVariableW(m_name.c_str(), m_previous ? m_previous->c_str() : nullptr);
}


std::vector<std::uint32_t> processesRunning(const std::filesystem::path &program)
{
    std::vector<std::uint32_t> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        // A process that has ended can still be opened while someone holds a handle on it; a wait
        // of zero that times out shows it is still running. On success size becomes the length of
        // the path.
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
            ::QueryFullProcessImageNameW(process, 0, image, &size) &&
            sameIgnoringCase({image, size}, program.wstring()))
            found.push_back(entry.th32ProcessID);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

WatchedProcess::WatchedProcess(std::uint32_t id)
    : m_process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id))
{}

WatchedProcess::~WatchedProcess()
{
    if (m_process != nullptr)
        ::CloseHandle(m_process);
}

bool WatchedProcess::ended() const
{
    // A process that could not be opened counts as ended, although exitCode() then has nothing to
    // return.
    return m_process == nullptr || ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0;
}

std::optional<std::uint32_t> WatchedProcess::exitCode() const
{
    DWORD code = 0;
    // The wait decides whether the process is over, because GetExitCodeProcess also succeeds for a
    // running one and reports STILL_ACTIVE.
    if (m_process == nullptr || !ended() || !::GetExitCodeProcess(m_process, &code))
        return std::nullopt;
    return code;
}

LooseProcess::LooseProcess(const std::filesystem::path &program,
                           const std::vector<std::filesystem::path> &args,
                           const std::filesystem::path &output)
{
    // Test paths hold no quotes and end in no backslash: plain quoting is enough.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const auto &arg : args)
        commandLine += L" \"" + arg.wstring() + L"\"";

    // The child can write to the file only if the handle is inheritable and CreateProcessW is told
    // to inherit handles.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION created{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. On
    // failure m_process stays null, which started() reports.
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         nullptr, &startup, &created)) {
        ::CloseHandle(created.hThread);
        m_process = created.hProcess;
    }
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
}

LooseProcess::~LooseProcess()
{
    if (m_process == nullptr)
        return;
    kill();
    // TerminateProcess returns before the process is gone. Waiting lets it release its files, so
    // that a TempFolder destroyed later can delete them.
    waitForEnd(5s);
    ::CloseHandle(m_process);
}

void LooseProcess::kill()
{
    ::TerminateProcess(m_process, 9);
}

bool LooseProcess::waitForEnd(std::chrono::milliseconds limit)
{
    // False covers both a timeout and a failed wait; a limit of zero only polls.
    return ::WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

} // namespace zarn::host::test
