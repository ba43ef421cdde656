// The Windows test core, copied as sing-box.exe into the program folders of the tests. It takes the
// real core's command line, `run -c FILE -D DIR`, reads FILE as the real core does (FILE "stdin":
// standard input to its end), and takes its behaviour from the environment:
//   ZARN_TESTCORE_PHRASE=TEXT        write exactly TEXT to standard error and exit with code 1
//   ZARN_TESTCORE_EXIT_AFTER_MS=N    exit with code 0 N ms after the process was created, writing
//                                    nothing
//   ZARN_TESTCORE_REPORT_DIR=DIR     write what it was given to DIR: args.txt (one argument per
//                                    line, then "cwd=" and the working folder; UTF-8) and
//                                    config.copy (the bytes of the document)
// Otherwise it writes "started" to standard output and runs until it is killed.
// Any other command line writes a usage text to standard error and exits with code 2.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                          nullptr, nullptr);
    return narrow;
}

std::optional<std::wstring> environment(const wchar_t *name)
{
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return value;
}

// Raw writes: what the supervisor reads back must be exactly these bytes.
void write(HANDLE handle, std::string_view bytes)
{
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

std::string readAll(HANDLE handle)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

std::optional<std::string> readFile(const std::wstring &path)
{
    if (path == L"stdin")
        return readAll(::GetStdHandle(STD_INPUT_HANDLE));
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes = readAll(file);
    ::CloseHandle(file);
    return bytes;
}

bool writeFile(const std::wstring &path, std::string_view bytes)
{
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    write(file, bytes);
    return ::CloseHandle(file) != 0;
}

// What is left of `total` ms counted from the creation of this process: starting a process under
// Wine takes long enough to matter against the supervisor's 500 ms.
DWORD millisecondsLeft(unsigned long total)
{
    FILETIME created{};
    FILETIME unused{};
    FILETIME now{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &unused, &unused, &unused))
        return static_cast<DWORD>(total);
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME &time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    const unsigned long long elapsed =
        ticks(now) > ticks(created) ? (ticks(now) - ticks(created)) / 10000 : 0;
    return elapsed >= total ? 0 : static_cast<DWORD>(total - elapsed);
}

void report(const std::wstring &folder, const std::vector<std::wstring> &args, const std::string &config)
{
    std::string text;
    for (const std::wstring &arg : args)
        text += utf8(arg) + "\n";
    wchar_t cwd[MAX_PATH];
    const DWORD size = ::GetCurrentDirectoryW(MAX_PATH, cwd);
    text += "cwd=" + utf8({cwd, size < MAX_PATH ? size : 0}) + "\n";
    writeFile(folder + L"\\args.txt", text);
    writeFile(folder + L"\\config.copy", config);
}

} // namespace

// wmain: the C runtime splits the command line by the rules Windows programs share. No shell32
// (CommandLineToArgvW): under Wine it pulls in the window system and makes every start slow.
int wmain(int argc, wchar_t **argv)
{
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);

    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() != 5 || args[0] != L"run" || args[1] != L"-c" || args[3] != L"-D") {
        write(err, "usage: sing-box run -c FILE -D DIR\n");
        return 2;
    }
    const std::optional<std::string> config = readFile(args[2]);
    if (!config) {
        write(err, "FATAL[0000] read config: open " + utf8(args[2]) + ": The system cannot find the file.\n");
        return 1;
    }
    if (const auto folder = environment(L"ZARN_TESTCORE_REPORT_DIR"))
        report(*folder, args, *config);

    if (const auto phrase = environment(L"ZARN_TESTCORE_PHRASE")) {
        write(err, utf8(*phrase));
        return 1;
    }
    if (const auto after = environment(L"ZARN_TESTCORE_EXIT_AFTER_MS")) {
        ::Sleep(millisecondsLeft(std::stoul(*after)));
        return 0;
    }
    write(out, "INFO[0000] sing-box started (test core)\n");
    ::Sleep(INFINITE);
    return 0;
}
