/*
 * Turns the words after the program name into one Command: a print request, an Ask holding a
 * control request, or BadArguments with the reason. It only parses and builds text, and reports
 * mistakes through the return value. usage takes its list of keys from control::switches.
 */
#include "cli/command_line.h"

#include <algorithm>

namespace zarn::cli {

namespace {

BadArguments bad(std::string why)
{
    return BadArguments{std::move(why)};
}

} // namespace

Command readCommandLine(const std::vector<std::string> &args)
{
    // Must come first, since front() and begin() + 1 below need at least one element.
    if (args.empty())
        return bad("no command given (try zarn --help)");
    const std::string &command = args.front();
    // The explicit Command gives both arms of the conditional a common type, as PrintHelp and
    // BadArguments are unrelated.
    if (command == "--help" || command == "-h" || command == "help")
        return args.size() == 1 ? Command(PrintHelp{}) : bad("--help takes nothing after it");
    if (command == "--version")
        return args.size() == 1 ? Command(PrintVersion{}) : bad("--version takes nothing after it");

    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // The flag is accepted anywhere after the command, and repeating it changes nothing. In front
    // of the command it would itself be read as the command and refused as unknown.
    const bool json = std::find(rest.begin(), rest.end(), "--json") != rest.end();
    std::vector<std::string> words;
    for (const std::string &word : rest)
        if (word != "--json")
            words.push_back(word);

    if (command == "status" || command == "locations") {
        if (!words.empty())
            return bad(command + " takes no argument besides --json, not \"" + words.front() + "\"");
        if (command == "status")
            return Ask{control::GetStatus{}, json};
        return Ask{control::ListLocations{}, json};
    }
    // Tested before the remaining command names, so an unknown command with --json gets this
    // message and not the one at the end.
    if (json)
        return bad("--json goes with status and locations only");
    if (command == "connect") {
        // A bare connect sends Connect with its default target, which differs from asking for
        // --smart.
        if (words.empty())
            return Ask{control::Connect{}};
        if (words.size() > 1)
            return bad("connect takes one location id or --smart");
        if (words.front() == "--smart")
            return Ask{control::Connect{control::Connect::Target::smart, {}}};
        // Placed after the --smart test, so that a mistyped option is reported and not sent as a
        // location id.
        if (words.front().starts_with("-"))
            return bad("unknown option \"" + words.front() + "\" for connect");
        return Ask{control::Connect{control::Connect::Target::location, words.front()}};
    }
    if (command == "disconnect") {
        if (!words.empty())
            return bad("disconnect takes no argument");
        return Ask{control::Disconnect{}};
    }
    if (command == "set") {
        if (words.size() != 2)
            return bad("set takes a setting and a value: zarn set KEY on|off");
        const std::optional<control::Switch> key = control::switchNamed(words[0]);
        if (!key)
            return bad("no setting named \"" + words[0] + "\" (zarn --help lists them)");
        // Two different questions: whether the word was understood, and which way it points. !on
        // tests only the first, so "off" passes as a present false and *on then carries it.
        const std::optional<bool> on = control::switchValue(words[1]);
        if (!on)
            return bad("\"" + words[1] + "\" is not on or off");
        return Ask{control::SetSwitch{*key, *on}};
    }
    return bad("unknown command \"" + command + "\" (try zarn --help)");
}

std::string usage()
{
    std::string text = R"(Usage: zarn COMMAND [ARGUMENT]...
Talks to the Zarn VPN client running for this user: the window and the command
line show and change the same state.

Commands:
  status [--json]             the tunnel's phase, location, mode, session time
                              and traffic totals
  connect                     connect as the connect button does
  connect LOCATION-ID         connect to that location (ids: zarn locations)
  connect --smart             connect to the location the client picks
  disconnect                  disconnect as the connect button does
  locations [--json]          every location: id, name, country, latency, star
  set KEY on|off              change a switch of the settings screen
  --help                      print this help and exit
  --version                   print the version and exit

Keys for set:
)";
    // Built from the switch table, so a new switch shows up in the help without an edit here.
    for (const control::SwitchInfo &info : control::switches()) {
        std::string line = "  " + std::string(info.name);
        // Pads the name so that the help texts line up at column 30. resize also cuts longer
        // lines, so with the two leading spaces a name must stay within 27 characters to remain
        // whole and keep a gap.
        line.resize(30, ' ');
        text += line + std::string(info.help) + "\n";
    }
    text += R"(
Exit status: 0 success, 1 the client could not do it (one line says why),
2 bad arguments, 3 the client is not running.
)";
    return text;
}

} // namespace zarn::cli
