// Command lines: the core's must give back every argument unchanged when the child splits it the
// way Windows programs do, and the host's own must reach its elevated instance as it came.
#include "platform/win32/text.h"

#include "windows_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

namespace zarn::platform::win32 {
namespace {

using namespace std::chrono_literals;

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
        {"run", "-c", "stdin", "-D",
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

TEST(CommandLine, ArgumentsAfterTheProgramNameAreTakenAsTheyStand)
{
    struct Case {
        std::wstring commandLine;
        std::wstring arguments;
    };
    const std::vector<Case> cases{
        {L"\"C:\\Program Files\\Zarn VPN\\zarn_vpn.exe\" --flag \"two words\"", L"--flag \"two words\""},
        {L"zarn_vpn.exe  \t --flag", L"--flag"},
        {L"zarn_vpn.exe", L""},
        {L"\"zarn_vpn.exe\"", L""},
        {L"\"C:\\a b\\zarn_vpn.exe\"\"glued\" x", L"\"glued\" x"}, // the program name ends at its quote
        {L"C:\\a\\zarn_vpn.exe \"\" \"\\\"\"", L"\"\" \"\\\"\""},
        {L"", L""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(argumentsOf(c.commandLine), c.arguments) << toUtf8(c.commandLine);

    // Whatever the arguments, what follows the program reads back as the same arguments.
    const std::vector<std::string> args{"Z\xc3\xbcrich \xe4\xb8\xad\xe6\x96\x87", "say \"hi\"", "",
                                        "C:\\trailing\\"};
    const std::wstring line =
        quoteArgument(L"C:\\Program Files\\Zarn VPN\\zarn_vpn.exe", true) + L" " + joinArguments(args);
    std::vector<std::string> expected{"x"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(splitAsTheChildDoes(L"x " + std::wstring(argumentsOf(line))), expected);
}

// The host started unelevated with arguments outside the ANSI code page and quoted ones asks for an
// elevated instance of itself: that instance gets the same arguments and show command.
TEST(Relaunch, ElevatedInstanceGetsTheArgumentsAndShowCommandAsReceived)
{
    const host::test::TempFolder folder;
    const auto report = folder.path() / L"report.txt";
    host::test::ScopedEnvironment reportTo("ZARN_RELAUNCH_REPORT", toUtf8(report.wstring()));
    host::test::ScopedEnvironment fresh("ZARN_RELAUNCHED", std::nullopt);

    host::test::LooseProcess::Options options;
    options.commandLineTail = L"--no-elevate \"Z\u00fcrich \u4e2d\u6587\" \"say \\\"hi\\\"\" \"\" \u0416";
    options.showCommand = SW_SHOWMINNOACTIVE;
    host::test::LooseProcess probe(host::test::helperBinary(L"windows_relaunch_probe.exe"), {},
                                   folder.path() / L"out.txt", options);
    ASSERT_TRUE(probe.started()) << "CreateProcessW failed with error " << probe.startError();
    ASSERT_TRUE(probe.waitForEnd(10s));
    EXPECT_EQ(probe.exitCode(), 0u) << "the request was refused";
    // The elevated instance runs on its own; its report is whole once it names the show command.
    std::string received;
    ASSERT_TRUE(host::test::pollUntil(
        [&] {
            received = host::test::readFile(report);
            return received.find("show=") != std::string::npos;
        },
        10s));
    EXPECT_EQ(received, "--no-elevate\nZ\xc3\xbcrich \xe4\xb8\xad\xe6\x96\x87\nsay \"hi\"\n\n\xd0\x96\n"
                        "show=" +
                            std::to_string(SW_SHOWMINNOACTIVE) + "\n");
}

} // namespace
} // namespace zarn::platform::win32
