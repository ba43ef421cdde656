#include "platform/platform.h"

#include "files.h"
#include "text.h"

// windows.h first: the other Windows headers build on it.
#include <windows.h>

#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>

namespace zarn::platform {
namespace {

constexpr DWORD kPathLimit = MAX_PATH;
constexpr DWORD kImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

} // namespace

bool isElevated()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    ::CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

RelaunchResult relaunchElevated()
{
    const std::filesystem::path self = executablePath();
    if (self.empty())
        return RelaunchResult::Refused;
    const std::wstring file = self.wstring();
    // The wide command line as received: argv is in the ANSI code page, which loses characters, and
    // splitting and quoting again could change what the new instance reads.
    const std::wstring parameters(win32::argumentsOf(::GetCommandLineW()));
    // The show command a GUI entry point receives.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof request;
    request.fMask = SEE_MASK_NOASYNC; // this instance exits right after: finish the launch first
    request.lpVerb = L"runas";
    request.lpFile = file.c_str();
    request.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    request.nShow = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? startup.wShowWindow : SW_SHOWDEFAULT;
    return ::ShellExecuteExW(&request) ? RelaunchResult::Accepted : RelaunchResult::Refused;
}

std::optional<int> relaunchForRights()
{
    if (isElevated())
        return std::nullopt;
    return relaunchElevated() == RelaunchResult::Accepted ? 0 : 1;
}

std::filesystem::path executablePath()
{
    // A program folder may be deeper than MAX_PATH: grow the buffer until the whole path fits.
    std::wstring buffer(kPathLimit, L'\0');
    while (buffer.size() <= win32::kLongestPath) {
        const DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0)
            return {};
        if (size < buffer.size()) { // a path cut short fills the whole buffer
            buffer.resize(size);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

std::optional<std::filesystem::path> userStateDirectory()
{
    wchar_t buffer[kPathLimit];
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK)
        return std::nullopt;
    return std::filesystem::path(buffer);
}

void createPrivateDirectory(const std::filesystem::path &directory)
{
    // The per-user application data folder already limits access to this user.
    ::CreateDirectoryW(directory.c_str(), nullptr);
}

bool writePrivateFile(const std::filesystem::path &file, std::string_view bytes, std::string *why)
{
    HANDLE handle = nullptr;
    std::string reason;
    if (win32::openOutputFile(file, FILE_SHARE_READ | FILE_SHARE_WRITE, handle, reason) !=
        win32::OpenResult::Opened) {
        if (why != nullptr)
            *why = std::move(reason);
        return false;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        ok = ::WriteFile(handle, bytes.data(), chunk, &written, nullptr) && written > 0;
        bytes.remove_prefix(written);
    }
    ok = ::CloseHandle(handle) && ok;
    if (!ok && why != nullptr)
        *why = "cannot write " + win32::toUtf8(file.wstring());
    return ok;
}

bool removeFileIn(const HeldDirectory &folder, const std::string &name)
{
    HANDLE handle = win32::openNameIn(folder, std::filesystem::path(win32::toUtf16(name)), DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0);
    if (handle == nullptr)
        return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool ok =
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    ::CloseHandle(handle);
    return ok;
}

bool removeFile(const std::filesystem::path &file)
{
    // Opened as the name itself, so a link is what goes, never its target.
    HANDLE handle =
        ::CreateFileW(file.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool ok =
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    ::CloseHandle(handle);
    return ok;
}

void HeldDirectoryDeleter::operator()(HeldDirectory *directory) const
{
    if (directory == nullptr)
        return;
    ::CloseHandle(directory->handle);
    delete directory;
}

DirectoryHold holdPrivateDirectory(const std::filesystem::path &directory, std::string *why)
{
    const auto refuse = [&](const std::string &what) {
        if (why != nullptr)
            *why = "refusing the folder " + win32::toUtf8(directory.wstring()) + ": " + what;
        return DirectoryHold();
    };
    // Looked at by name first (Wine reports a link there only), then through the handle that pins it.
    const DWORD named = ::GetFileAttributesW(directory.c_str());
    if (named == INVALID_FILE_ATTRIBUTES)
        return refuse("cannot read it (error " + std::to_string(::GetLastError()) + ")");
    if ((named & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return refuse("it is a reparse point (a link or junction)");
    // No FILE_SHARE_DELETE: while this handle is open the folder cannot be renamed or removed, so
    // nobody can put a junction in its place between the check and the writes. No FILE_SHARE_WRITE:
    // nobody can open the folder itself for writing, which making it a junction needs. Files inside
    // are opened through this handle (openOutputFileIn).
    HANDLE handle =
        ::CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return refuse("cannot open it (error " + std::to_string(::GetLastError()) + ")");
    DirectoryHold held(new HeldDirectory{handle});
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return refuse("cannot tell what it is");
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return refuse("it is a reparse point (a link or junction)");
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return refuse("it is not a directory");
    return held;
}

std::string_view coreExecutableName()
{
    return "sing-box.exe";
}

RightsPrompt rightsPrompt()
{
    return RightsPrompt::administratorAccess;
}

std::string_view missingCoreMessage()
{
    return "sing-box.exe is not next to the app. Run tools/download_singbox_windows.ps1.";
}

std::span<const std::string_view> extraNeedAdminPhrases()
{
    return {};
}

std::optional<std::filesystem::path> ownPluginFolder()
{
    // Empty when the program's own path is unknown: then no folder at all, rather than Qt's own.
    return executablePath().parent_path();
}

std::optional<bool> appsUseLightTheme()
{
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value != 0;
}

void setDarkTitleBar(std::uintptr_t nativeWindow, bool dark)
{
    const BOOL value = dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), kImmersiveDarkMode, &value, sizeof value);
}

void enableGpuPreference()
{
    // Only from System32: an elevated process must not pick up a dxgi.dll planted beside it.
    HMODULE dxgi = ::LoadLibraryExW(L"dxgi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dxgi == nullptr)
        return;
    using SetPreferences = HRESULT(WINAPI *)(HANDLE, UINT);
    if (const FARPROC found = ::GetProcAddress(dxgi, "SetProcessDefaultGpuPreferences"))
        reinterpret_cast<SetPreferences>(reinterpret_cast<void (*)()>(found))(::GetCurrentProcess(), 1);
    ::FreeLibrary(dxgi);
}

std::filesystem::path pingProgram()
{
    wchar_t buffer[kPathLimit];
    const UINT size = ::GetSystemDirectoryW(buffer, kPathLimit);
    if (size == 0 || size >= kPathLimit)
        return std::filesystem::path(L"C:\\Windows\\System32\\ping.exe");
    return std::filesystem::path(std::wstring(buffer, size)) / L"ping.exe";
}

std::vector<std::string> pingArguments(const std::string &host, int timeoutMs)
{
    return {"-n", "1", "-w", std::to_string(timeoutMs), host};
}

std::string pingOutputToUtf8(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    const int length = static_cast<int>(bytes.size());
    const int size = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, wide.data(), size);
    return win32::toUtf8(wide);
}

} // namespace zarn::platform
