// The core's command line: every argument must come back unchanged when the child splits its
// command line the way Windows programs do.
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

namespace zarn::platform::win32 {
namespace {

// The program, then its arguments.
std::vector<std::string> splitAsTheChildDoes(const std::wstring &commandLine)
{
    int count = 0;
    wchar_t **list = ::CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::string> args;
    for (int i = 0; list != nullptr && i < count; ++i)
        args.push_back(toUtf8(list[i]));
    ::LocalFree(list);
    return args;
}

TEST(CommandLine, ArgumentsSurviveTheRoundTrip)
{
    const std::vector<std::vector<std::string>> cases{
        {"run", "-c", "C:\\Users\\a\\AppData\\Local\\ZarnVPN\\tun.json", "-D",
         "C:\\Users\\a\\AppData\\Local\\ZarnVPN"},
        {"C:\\Program Files\\Zarn VPN\\data"},
        {"C:\\folder with space\\", "C:\\no-space\\"}, // a trailing backslash must not eat the quote
        {""},
        {"", "after empty"},
        {"tab\there", "new\nline"},
        {"say \"hi\"", "\"", "\\\"", "a\\\\\"b"},
        {"\\\\server\\share\\x", "back\\slash"},
        {"C:\\Users\\J\xc3\xbcrgen\\\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x94\x92"},
    };
    const std::string program = "C:\\Program Files\\Zarn VPN\\sing-box.exe";
    for (const auto &args : cases) {
        // The program's path is quoted whole: unquoted, "C:\Program" would be tried first.
        const std::wstring commandLine = quoteArgument(toUtf16(program), true) + L" " + joinArguments(args);
        std::vector<std::string> expected{program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(splitAsTheChildDoes(commandLine), expected) << toUtf8(commandLine);
    }
}

} // namespace
} // namespace zarn::platform::win32
