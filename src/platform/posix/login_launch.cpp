#include "platform/login_launch.h"

#include "platform/platform.h"
#include "platform/posix/autostart_entry.h"
#include "platform/posix/user_folders.h"

#include <fstream>

namespace zarn::platform {
namespace {

constexpr const char *kEntryName = "com.zarnvpn.ZarnVPN.desktop";
constexpr std::size_t kEntryLimit = 64 * 1024; // an autostart entry is a few lines

// Characters that make the desktop split or expand an Exec argument unless it is quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// A value of the string type: its one escape the paths can need is the backslash.
std::string stringValue(std::string_view text)
{
    std::string value;
    for (const char c : text) {
        value += c;
        if (c == '\\')
            value += '\\';
    }
    return value;
}

// One Exec argument as the desktop reads it back: quoted when it has to be (inside quotes `"`, `` ` ``,
// `$` and `\` take a backslash), a literal `%` doubled, and then every `\` doubled again, since the
// value is a string whose own escapes are read first.
std::string execArgument(std::string_view argument)
{
    std::string quoted;
    const bool quote = argument.find_first_of(kReserved) != std::string_view::npos;
    if (quote)
        quoted += '"';
    for (const char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    if (quote)
        quoted += '"';
    return stringValue(quoted);
}

// The value of a string key with its escapes (\s \n \t \r \\) read.
std::string unescapeValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += value[i];
            break;
        }
    }
    return out;
}

// The program an Exec value starts: its first argument, unquoted, with `%%` read as `%`. Nothing
// for a quote that never closes.
std::optional<std::string> execProgram(std::string_view exec)
{
    std::string program;
    std::size_t i = 0;
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t'))
        ++i;
    if (i < exec.size() && exec[i] == '"') {
        for (++i;; ++i) {
            if (i >= exec.size())
                return std::nullopt;
            if (exec[i] == '"')
                break;
            if (exec[i] == '\\' && i + 1 < exec.size())
                ++i;
            program += exec[i];
        }
    } else {
        while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t')
            program += exec[i++];
    }
    std::string read;
    for (std::size_t j = 0; j < program.size(); ++j) {
        read += program[j];
        if (program[j] == '%' && j + 1 < program.size() && program[j + 1] == '%')
            ++j;
    }
    return read;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::filesystem::path> autostartEntryFile()
{
    std::optional<std::filesystem::path> config = absoluteFromEnvironment("XDG_CONFIG_HOME");
    if (!config) {
        const std::optional<std::filesystem::path> home = homeDirectory();
        if (!home)
            return std::nullopt;
        config = *home / ".config";
    }
    return *config / "autostart" / kEntryName;
}

std::optional<std::string> autostartEntryText(const std::filesystem::path &program)
{
    const std::string path = program.string();
    if (path.empty() || hasControlCharacter(path))
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Zarn VPN\n"
           "Comment=Starts Zarn VPN when you log in\n"
           // Once the package is gone the desktop skips the entry instead of failing to start it.
           "TryExec=" +
           stringValue(path) +
           "\n"
           "Exec=" +
           execArgument(path) +
           "\n"
           "Icon=zarn-vpn\n"
           "Terminal=false\n";
}

bool autostartEntryStarts(std::string_view entry, const std::filesystem::path &program)
{
    bool inMain = false;
    bool application = false;
    bool off = false;
    std::optional<std::string> started;
    while (!entry.empty()) {
        const std::size_t end = entry.find('\n');
        const std::string_view line = trimmed(entry.substr(0, end));
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inMain || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string value = unescapeValue(trimmed(line.substr(equals + 1)));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Hidden")
            off = off || value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            off = off || value == "false";
        else if (key == "Exec")
            started = execProgram(value);
    }
    return application && !off && started && *started == program.string();
}

std::filesystem::path installedProgram()
{
    return ZARN_INSTALLED_PROGRAM;
}

bool launchesAtLogin(const std::filesystem::path &program)
{
    const std::optional<std::filesystem::path> file = autostartEntryFile();
    if (!file)
        return false;
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    text.resize(kEntryLimit);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return autostartEntryStarts(text, program);
}

bool setLaunchAtLogin(const std::filesystem::path &program, bool on, std::string *why)
{
    const std::optional<std::filesystem::path> file = autostartEntryFile();
    if (!file) {
        if (why != nullptr)
            *why = "no home folder to keep an autostart entry in";
        return false;
    }
    if (!on) {
        std::error_code ec;
        if (removeFile(*file) || !std::filesystem::exists(std::filesystem::symlink_status(*file, ec)))
            return true;
        if (why != nullptr)
            *why = "cannot remove " + file->string();
        return false;
    }
    const std::optional<std::string> text = autostartEntryText(program);
    if (!text) {
        if (why != nullptr)
            *why = "the program's path cannot be written into an autostart entry";
        return false;
    }
    createPrivateDirectory(file->parent_path());
    // Written beside it and renamed: a desktop reading the folder at that moment sees the old entry or
    // the new one, never half of one.
    const std::filesystem::path partial = file->parent_path() / (file->filename().string() + ".new");
    if (!writePrivateFile(partial, *text, why))
        return false;
    std::error_code ec;
    std::filesystem::rename(partial, *file, ec);
    if (ec) {
        removeFile(partial);
        if (why != nullptr)
            *why = "cannot put " + file->string() + " in place: " + ec.message();
        return false;
    }
    return true;
}

} // namespace zarn::platform
