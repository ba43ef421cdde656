// Asks for an elevated instance of itself as the host does at start; that instance reports what it
// received. Without ZARN_RELAUNCHED in its environment it sets it (the new instance inherits it),
// asks, and exits with 0 (accepted) or 1 (refused). With it, it writes its arguments as its C runtime
// split them (UTF-8, one per line) and then "show=N" (the show command it was started with, or
// "show=none") to the file ZARN_RELAUNCH_REPORT names.
#include "platform/platform.h"

#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                          nullptr, nullptr);
    return narrow;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (::GetEnvironmentVariableW(L"ZARN_RELAUNCHED", nullptr, 0) == 0) {
        ::SetEnvironmentVariableW(L"ZARN_RELAUNCHED", L"1");
        return zarn::platform::relaunchElevated() == zarn::platform::RelaunchResult::Accepted ? 0 : 1;
    }
    std::string report;
    for (int i = 1; i < argc; ++i)
        report += utf8(argv[i]) + "\n";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ::GetStartupInfoW(&startup);
    report += (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? "show=" + std::to_string(startup.wShowWindow)
                                                            : std::string("show=none");
    report += "\n";

    wchar_t target[MAX_PATH];
    if (::GetEnvironmentVariableW(L"ZARN_RELAUNCH_REPORT", target, MAX_PATH) == 0)
        return 2;
    // Written whole under another name first, so that the test never reads half of it.
    const std::wstring partial = std::wstring(target) + L".part";
    HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    ::WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    ::CloseHandle(file);
    return ::MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
