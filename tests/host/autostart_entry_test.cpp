// Launch at login on Linux: where the XDG autostart entry lies, that the desktop's own reader (GLib)
// finds exactly the program in the entry we write, and that the switch reads what is really there:
// an entry removed or switched off by hand reads off.
#include "host_test_support.h"
#include "platform/login_launch.h"
#include "platform/posix/autostart_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zarn::host::test {
namespace {

// The program GLib would start from the entry: the Exec value as its key-file reader returns it,
// field codes expanded (%% is the only one we write), split by its shell-style parser; and, after a
// newline, the program TryExec names. (Its desktop entry reader would refuse an entry whose program
// is not installed, so the two are used as it uses them.) Nothing when GLib's Python binding is not
// installed.
std::optional<std::string> glibProgram(const std::filesystem::path &entry)
{
    const std::string script = "import sys\n"
                               "from gi.repository import GLib\n"
                               "keys = GLib.KeyFile()\n"
                               "keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                               "exec_ = keys.get_string('Desktop Entry', 'Exec')\n"
                               "ok, argv = GLib.shell_parse_argv(exec_.replace('%%', '%'))\n"
                               "sys.stdout.write(argv[0] + '\\n' + keys.get_string('Desktop Entry', 'TryExec'))\n";
    const std::string command = "/usr/bin/python3 -c \"$ZARN_GLIB_SCRIPT\" '" + entry.string() + "' 2>/dev/null";
    ScopedEnvironment scriptVariable("ZARN_GLIB_SCRIPT", script);
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return std::nullopt;
    std::string out;
    std::array<char, 512> buffer{};
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), read);
    if (::pclose(pipe.release()) != 0)
        return std::nullopt;
    return out;
}

bool glibAvailable()
{
    return std::system("/usr/bin/python3 -c 'from gi.repository import GLib' >/dev/null 2>&1") == 0;
}

TEST(AutostartEntry, LiesInTheUserConfigFolder)
{
    TempFolder root;
    const auto home = root.path() / "home";
    ScopedEnvironment homeVariable("HOME", home.string());
    struct Case {
        std::optional<std::string> xdgConfigHome;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {(root.path() / "config").string(), root.path() / "config" / "autostart" / "com.zarnvpn.ZarnVPN.desktop"},
        {std::nullopt, home / ".config" / "autostart" / "com.zarnvpn.ZarnVPN.desktop"},
        {std::string(""), home / ".config" / "autostart" / "com.zarnvpn.ZarnVPN.desktop"},
        {std::string("relative/config"), home / ".config" / "autostart" / "com.zarnvpn.ZarnVPN.desktop"},
    };
    for (const Case &c : cases) {
        ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(platform::autostartEntryFile(), c.expected);
    }
}

TEST(AutostartEntry, TheDesktopStartsExactlyTheProgram)
{
    TempFolder root;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", (root.path() / "config").string());
    const bool glib = glibAvailable();
    const std::filesystem::path programs[] = {
        platform::installedProgram(),
        "/opt/Zarn VPN/zarn_vpn",
        "/opt/odd \"quoted\" $HOME `cmd` \\back 'single'/zarn_vpn",
        "/opt/100%/zarn_vpn",
    };
    for (const std::filesystem::path &program : programs) {
        SCOPED_TRACE(program.string());
        std::string why;
        ASSERT_TRUE(platform::setLaunchAtLogin(program, true, &why)) << why;
        EXPECT_TRUE(platform::launchesAtLogin(program));
        EXPECT_FALSE(platform::launchesAtLogin("/usr/bin/zarn_vpn"));
        if (glib) {
            EXPECT_EQ(glibProgram(*platform::autostartEntryFile()), program.string() + "\n" + program.string());
        }
    }
    // A path the Exec key cannot carry is refused, and the entry before it stays.
    std::string why;
    EXPECT_FALSE(platform::setLaunchAtLogin("/opt/new\nline/zarn_vpn", true, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(platform::launchesAtLogin(programs[3]));
    // The project's set-up installs GLib's Python binding: without it the reader's half was not checked.
    if (!glib)
        FAIL() << "GLib's Python binding (python3-gi) is missing (scripts/setup-deps.sh installs it): the entries "
                  "were not read by the desktop's reader";
}

TEST(AutostartEntry, TheSwitchReadsWhatIsThere)
{
    const std::filesystem::path program = "/usr/lib/zarn-vpn/zarn_vpn";
    const std::string head = "[Desktop Entry]\nType=Application\nName=Zarn VPN\n";
    struct Case {
        const char *name;
        std::string entry;
        bool starts;
    };
    const Case cases[] = {
        {"as written", *platform::autostartEntryText(program), true},
        {"hidden by hand", head + "Exec=/usr/lib/zarn-vpn/zarn_vpn\nHidden=true\n", false},
        {"switched off by hand", head + "Exec=/usr/lib/zarn-vpn/zarn_vpn\nX-GNOME-Autostart-enabled=false\n", false},
        {"another program", head + "Exec=/tmp/zarn_vpn\n", false},
        {"a prefix of another program", head + "Exec=/usr/lib/zarn-vpn/zarn_vpn2\n", false},
        {"with arguments", head + "Exec=\"/usr/lib/zarn-vpn/zarn_vpn\" --flag\n", true},
        {"not an application", "[Desktop Entry]\nType=Link\nExec=/usr/lib/zarn-vpn/zarn_vpn\n", false},
        {"only in another group", "[Desktop Action x]\nType=Application\nExec=/usr/lib/zarn-vpn/zarn_vpn\n", false},
        {"no command", head, false},
        {"unclosed quote", head + "Exec=\"/usr/lib/zarn-vpn/zarn_vpn\n", false},
        {"windows line ends and comments", "# by hand\r\n[Desktop Entry]\r\nType=Application\r\n"
                                           "Exec=/usr/lib/zarn-vpn/zarn_vpn\r\n",
         true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(platform::autostartEntryStarts(c.entry, program), c.starts) << c.name;
}

TEST(AutostartEntry, OffRemovesTheEntryAndNothingElse)
{
    TempFolder root;
    ScopedEnvironment xdg("XDG_CONFIG_HOME", (root.path() / "config").string());
    const std::filesystem::path program = platform::installedProgram();
    const std::filesystem::path entry = *platform::autostartEntryFile();

    // Off with nothing there is already done; on makes the folder.
    EXPECT_TRUE(platform::setLaunchAtLogin(program, false));
    ASSERT_TRUE(platform::setLaunchAtLogin(program, true));
    EXPECT_TRUE(std::filesystem::is_regular_file(entry));
    EXPECT_EQ(readFile(entry), *platform::autostartEntryText(program));

    // Removed by hand: the switch reads off.
    std::filesystem::remove(entry);
    EXPECT_FALSE(platform::launchesAtLogin(program));

    // A link at the entry's name goes, never the file it leads to.
    const auto elsewhere = root.path() / "elsewhere.desktop";
    writeFile(elsewhere, *platform::autostartEntryText(program));
    std::filesystem::create_symlink(elsewhere, entry);
    EXPECT_TRUE(platform::launchesAtLogin(program));
    EXPECT_TRUE(platform::setLaunchAtLogin(program, false));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry)));
    EXPECT_EQ(readFile(elsewhere), *platform::autostartEntryText(program));

    // On again writes a file of its own in the link's place, never through it.
    std::filesystem::create_symlink(elsewhere, entry);
    writeFile(elsewhere, "[Desktop Entry]\nType=Application\nExec=/tmp/other\n");
    ASSERT_TRUE(platform::setLaunchAtLogin(program, true));
    EXPECT_FALSE(std::filesystem::is_symlink(entry));
    EXPECT_TRUE(platform::launchesAtLogin(program));
    EXPECT_EQ(readFile(elsewhere), "[Desktop Entry]\nType=Application\nExec=/tmp/other\n");
}

} // namespace
} // namespace zarn::host::test
