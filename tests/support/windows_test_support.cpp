// The Windows side of the shared host test support, and the Windows-only pieces.
#include "windows_test_support.h"

#include "host/tunnel_channels.h"
#include "platform/platform.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <tlhelp32.h>

#include <stdexcept>

namespace zarn::host::test {
namespace {

// Converts in two calls: the first, without a buffer, returns the number of UTF-16 units needed,
// the second fills them. The length is passed explicitly, so no terminator is counted: the two
// UTF-8 bytes of é give one unit.
std::wstring wide(const std::string &text)
{
    // The conversion functions reject a length of 0, so empty text is answered here.
    if (text.empty())
        return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                          nullptr, nullptr);
    return result;
}

// An ordinal comparison ignores case without regard to the user's locale, which suits Windows
// paths.
bool sameIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// The full path of the process's program, or nothing when the query fails, as it does when the
// path does not fit the 1024 units of the buffer.
std::optional<std::wstring> imagePath(HANDLE process)
{
    std::wstring buffer(1024, L'\0');
    // Goes in as the capacity of the buffer and comes back as the length written, without the
    // terminator.
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
        return std::nullopt;
    buffer.resize(size);
    return buffer;
}

HANDLE handleOf(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

std::filesystem::path testCoreBinary()
{
    return platform::executablePath().parent_path() / L"core" / L"sing-box.exe";
}

std::filesystem::path helperBinary(const std::wstring &name)
{
    return platform::executablePath().parent_path() / name;
}

// Puts the test core under the name sing-box.exe into the given folder, or into m_program when
// none is given. An earlier copy is overwritten. A failing copy throws, so a returned path names a
// file that was written.
std::filesystem::path CoreFolders::installStubCore(std::optional<std::filesystem::path> folder) const
{
    const auto target = folder.value_or(m_program) / L"sing-box.exe";
    std::filesystem::copy_file(testCoreBinary(), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// The whole program runs elevated here: the channels are only ever served in process.
std::vector<TunnelTransport> tunnelTransports()
{
    return {TunnelTransport::InProcess};
}

std::string transportName(TunnelTransport)
{
    return "InProcess";
}

// There is one transport here, so that argument is ignored and the channels are registered
// directly on the messenger.
std::unique_ptr<TunnelService> serveTunnelOver(TunnelTransport, channel::BinaryMessenger &messenger,
                                               CoreSupervisor &supervisor, UiPost uiPost, const CoreFolders &)
{
    return RegisterTunnelChannels(messenger, supervisor, std::move(uiPost));
}

std::string coreDocument()
{
    return coreDocument(9090); // the test core reads the document but opens no controller
}

// Remembers the old value, then sets the new one, or removes the variable when no value is given.
// The first query returns the size with the terminator, the second the length without it: for abc
// 4, then 3. A variable that exists but is empty gives 1, then 0, so it is remembered as empty and
// not as absent.
ScopedEnvironment::ScopedEnvironment(std::string name, const std::optional<std::string> &value)
    : m_name(std::move(name))
{
    const std::wstring key = wide(m_name);
    const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring previous(size, L'\0');
        previous.resize(::GetEnvironmentVariableW(key.c_str(), previous.data(), size));
        m_previous = narrow(previous);
    }
    ::SetEnvironmentVariableW(key.c_str(), value ? wide(*value).c_str() : nullptr);
}

// Puts the remembered value back, or removes the variable if there was none. Nested scopes for one
// name must therefore end in reverse order.
ScopedEnvironment::~ScopedEnvironment()
{
    ::SetEnvironmentVariableW(wide(m_name).c_str(), m_previous ? wide(*m_previous).c_str() : nullptr);
}

// The phrase reaches the core through the environment, which a child process inherits when it
// starts. The returned object holds the setting, so it must live until the core has been started.
CoreBehaviour CoreBehaviour::failingWith(const std::string &phrase)
{
    CoreBehaviour behaviour;
    behaviour.m_settings.push_back(std::make_unique<ScopedEnvironment>("ZARN_TESTCORE_PHRASE", phrase));
    return behaviour;
}

CoreBehaviour CoreBehaviour::exitingAfter(std::chrono::milliseconds after)
{
    CoreBehaviour behaviour;
    behaviour.m_settings.push_back(
        std::make_unique<ScopedEnvironment>("ZARN_TESTCORE_EXIT_AFTER_MS", std::to_string(after.count())));
    return behaviour;
}

CoreBehaviour CoreBehaviour::ignoringStopRequests()
{
    return CoreBehaviour(); // TerminateProcess cannot be refused
}

// INVALID_FILE_ATTRIBUTES has every bit set and would pass the reparse-point test, which is why it
// is compared separately.
bool makeLink(const std::filesystem::path &link, const std::filesystem::path &target)
{
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows tells file links from directory links, so the flag has to follow what the target is.
    if (std::filesystem::is_directory(target))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // Wine only pretends to make one: believe it when the link is there.
    return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 &&
           (::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Walks a snapshot of the process list and keeps the ids whose image path equals the program's,
// ignoring case. Processes that cannot be opened are passed over.
std::vector<std::int64_t> processesRunning(const std::filesystem::path &program)
{
    std::vector<std::int64_t> found;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        HANDLE process =
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr)
            continue;
        const auto image = imagePath(process);
        // A wait of 0 ms that times out means the process still runs. An ended process can still
        // be opened while somebody holds a handle to it.
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT && image &&
            sameIgnoringCase(*image, program.wstring()))
            found.push_back(entry.th32ProcessID);
        ::CloseHandle(process);
    }
    ::CloseHandle(snapshot);
    return found;
}

// A process that cannot be opened counts as ended.
bool processEnded(std::int64_t id)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return true;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

bool processGone(std::int64_t id)
{
    // Windows keeps no zombies. An ended process whose last handle is closed disappears as well,
    // but Wine keeps such process objects a while longer, so only the end can be checked.
    return processEnded(id);
}

// The open handle keeps the process object, and with it the id and the exit code, from being
// released after the process ends. A handle of 0 means the process could not be opened, which
// ended() reports as ended.
WatchedProcess::WatchedProcess(std::int64_t id)
    : m_id(id), m_native(reinterpret_cast<std::intptr_t>(::OpenProcess(
                    PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id))))
{}

WatchedProcess::~WatchedProcess()
{
    if (m_native != 0)
        ::CloseHandle(handleOf(m_native));
}

bool WatchedProcess::ended() const
{
    return m_native == 0 || ::WaitForSingleObject(handleOf(m_native), 0) == WAIT_OBJECT_0;
}

// ended() is asked first because GetExitCodeProcess succeeds for a running process too and reports
// STILL_ACTIVE, 259.
std::optional<std::uint32_t> WatchedProcess::exitCode() const
{
    DWORD code = 0;
    if (m_native == 0 || !ended() || !::GetExitCodeProcess(handleOf(m_native), &code))
        return std::nullopt;
    return code;
}

// The attributes make both ends inheritable, so a child started with handle inheritance gets its
// own copy of the writer.
InheritablePipe::InheritablePipe()
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    if (!::CreatePipe(&reader, &writer, &inheritable, 0))
        throw std::runtime_error("CreatePipe failed");
    m_reader = reinterpret_cast<std::intptr_t>(reader);
    m_writer = reinterpret_cast<std::intptr_t>(writer);
}

InheritablePipe::~InheritablePipe()
{
    closeWriter();
    ::CloseHandle(handleOf(m_reader));
}

// -1 marks the writer as closed, so a second call, such as the destructor's, does nothing.
void InheritablePipe::closeWriter()
{
    if (m_writer != -1)
        ::CloseHandle(handleOf(m_writer));
    m_writer = -1;
}

// closeWriter() has to come first, because this process's own writer would keep the pipe from
// reporting its end.
bool InheritablePipe::endSeen(std::chrono::milliseconds limit)
{
    // A pipe without writers anywhere reports itself broken; one with a writer left reads as empty.
    return pollUntil(
        [this] {
            DWORD available = 0;
            return !::PeekNamedPipe(handleOf(m_reader), nullptr, 0, nullptr, &available, nullptr) &&
                   ::GetLastError() == ERROR_BROKEN_PIPE;
        },
        limit);
}

LooseProcess::LooseProcess(const std::filesystem::path &program,
                           const std::vector<std::filesystem::path> &args,
                           const std::filesystem::path &output, const Options &options)
{
    // Test paths hold no quotes and end in no backslash: plain quoting is enough.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    for (const auto &arg : args)
        commandLine += L" \"" + arg.wstring() + L"\"";
    if (!options.commandLineTail.empty())
        commandLine += L" " + options.commandLineTail;

    // The child writes its output through this handle, so it must be inheritable, and
    // CreateProcessW below is told to pass such handles on.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    if (options.showCommand) {
        startup.dwFlags |= STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.showCommand;
    }
    const std::wstring directory = options.workingDirectory.wstring();
    PROCESS_INFORMATION created{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                         directory.empty() ? nullptr : directory.c_str(), &startup, &created)) {
        ::CloseHandle(created.hThread);
        m_process = created.hProcess;
    } else {
        // Read at once, before another call can replace the thread's last error.
        m_startError = ::GetLastError();
    }
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
}

LooseProcess::~LooseProcess()
{
    if (m_process == nullptr)
        return;
    // TerminateProcess returns before the process is gone, so its end is awaited, for at most 5 s.
    kill();
    waitForEnd(5s);
    ::CloseHandle(m_process);
}

// The 9 becomes the exit code that exitCode() reports afterwards.
void LooseProcess::kill()
{
    ::TerminateProcess(m_process, 9);
}

bool LooseProcess::waitForEnd(std::chrono::milliseconds limit)
{
    return ::WaitForSingleObject(m_process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
}

std::optional<std::uint32_t> LooseProcess::exitCode() const
{
    DWORD code = 0;
    if (m_process == nullptr || ::WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(m_process, &code))
        return std::nullopt;
    return code;
}

} // namespace zarn::host::test
