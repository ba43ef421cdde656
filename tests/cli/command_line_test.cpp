// The command line's words: what each one asks of the client, and which ones are refused.
#include "cli/command_line.h"

#include <gtest/gtest.h>

namespace zarn::cli {
namespace {

using control::Connect;

// One command line and its expected outcome. The json flag is compared only when asks holds a
// request, so its value in a refused row is never checked.
struct Case {
    std::vector<std::string> args;
    std::optional<control::Request> asks; // nothing: bad arguments
    bool json = false;
};

TEST(CommandLine, ReadsEachCommandAndRefusesWhatMakesNone)
{
    // A bare connect must equal a default Connect{}, which leaves the target at its default. The
    // --json flag is accepted after status and locations but refused after connect, and an empty
    // word list is refused too.
    const std::vector<Case> cases{
        {{"status"}, control::GetStatus{}},
        {{"status", "--json"}, control::GetStatus{}, true},
        {{"locations", "--json"}, control::ListLocations{}, true},
        {{"connect"}, Connect{}},
        {{"connect", "--smart"}, Connect{Connect::Target::smart, {}}},
        {{"connect", "de-fra-1"}, Connect{Connect::Target::location, "de-fra-1"}},
        {{"disconnect"}, control::Disconnect{}},
        {{"set", "kill-switch", "off"}, control::SetSwitch{control::Switch::killSwitch, false}},
        {{"set", "auto-connect", "true"}, control::SetSwitch{control::Switch::autoConnect, true}},
        {{}, std::nullopt},
        {{"stauts"}, std::nullopt},
        {{"status", "now"}, std::nullopt},
        {{"connect", "a", "b"}, std::nullopt},
        {{"connect", "--fast"}, std::nullopt},
        {{"connect", "--json"}, std::nullopt},
        {{"disconnect", "now"}, std::nullopt},
        {{"set", "kill-switch"}, std::nullopt},
        {{"set", "volume", "on"}, std::nullopt},
        {{"set", "kill-switch", "maybe"}, std::nullopt},
        {{"--version", "x"}, std::nullopt},
    };
    for (const Case &c : cases) {
        const Command command = readCommandLine(c.args);
        std::string line;
        for (const std::string &arg : c.args)
            line += arg + " ";
        if (!c.asks) {
            // ASSERT rather than EXPECT, because the std::get on the next line throws if the
            // variant holds another alternative.
            ASSERT_TRUE(std::holds_alternative<BadArguments>(command)) << line;
            EXPECT_FALSE(std::get<BadArguments>(command).why.empty()) << line;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Ask>(command)) << line;
        EXPECT_EQ(std::get<Ask>(command).request, *c.asks) << line;
        EXPECT_EQ(std::get<Ask>(command).json, c.json) << line;
    }
    // Help and version are neither an Ask nor a BadArguments, so they cannot be rows of the table.
    // They count only when they stand alone: the table refuses --version followed by x.
    EXPECT_TRUE(std::holds_alternative<PrintHelp>(readCommandLine({"--help"})));
    EXPECT_TRUE(std::holds_alternative<PrintVersion>(readCommandLine({"--version"})));
}

} // namespace
} // namespace zarn::cli
