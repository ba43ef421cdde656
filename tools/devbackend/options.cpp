/*
 * Turns command-line arguments into an Options struct and refuses combinations that make no sense.
 * parseOptions walks the arguments once and writes each value into the caller's struct as it goes,
 * with parseInt checking the numbers. Rules that involve several flags wait until the walk is
 * over, so flags may come in any order. The first problem ends the parse with its text, and by
 * then the struct may hold part of the input, so use it only after nullopt.
 */
#include "options.h"

#include <charconv>
#include <set>

namespace zarn::devbackend {

namespace {

// Accepts the text only when all of it is a decimal number from min to max, and leaves out
// unchanged otherwise. With the range 0 to 65535, "8080" passes, "80x" stops before the end, ""
// and " 80" do not parse, and "70000" is over the maximum.
bool parseInt(const std::string &text, int min, int max, int &out)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace

std::string usage()
{
    return "usage: zarn-devbackend --state FILE [--port N] [--bind ADDR] [--cert PEM --key PEM]\n"
           "                       [--mail-outage] [--relay-host HOST] [--pbkdf2-iterations N]\n"
           "                       [--latest-build N] [--latest-version TEXT] [--public-url URL]\n"
           "                       [--fleet-size N | --fleet-file FILE] [--answer-delay PATH=MS]...\n"
           "See tools/devbackend/README.md.\n";
}

std::optional<std::string> parseOptions(const std::vector<std::string> &args, Options &options)
{
    bool relayHostGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &flag = args[i];
        // Help returns at once and skips the checks after the loop, so it works without --state.
        // An error in an earlier argument is still reported first.
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            return std::nullopt;
        }
        if (flag == "--mail-outage") {
            options.mailOutage = true;
            continue;
        }
        static const std::set<std::string> withValue = {"--port",
                                                        "--bind",
                                                        "--state",
                                                        "--cert",
                                                        "--key",
                                                        "--relay-host",
                                                        "--pbkdf2-iterations",
                                                        "--latest-build",
                                                        "--latest-version",
                                                        "--public-url",
                                                        "--fleet-size",
                                                        "--fleet-file",
                                                        "--answer-delay"};
        if (!withValue.count(flag))
            return "unknown argument " + flag;
        if (i + 1 >= args.size())
            return flag + " needs a value";
        // Moves i past the value so the loop does not read it as a flag. A repeated flag
        // overwrites the earlier value.
        const std::string &value = args[++i];
        if (flag == "--port") {
            if (!parseInt(value, 0, 65535, options.port))
                return "--port must be 0 to 65535";
        } else if (flag == "--bind") {
            options.bindAddress = value;
        } else if (flag == "--state") {
            options.statePath = value;
        } else if (flag == "--cert") {
            options.certPath = value;
        } else if (flag == "--key") {
            options.keyPath = value;
        } else if (flag == "--relay-host") {
            options.relayHost = value;
            // relayHost has a default, so only this mark can tell the later check that the flag
            // was given.
            relayHostGiven = true;
        } else if (flag == "--pbkdf2-iterations") {
            if (!parseInt(value, 1, 10'000'000, options.pbkdf2Iterations))
                return "--pbkdf2-iterations must be 1 to 10000000";
        } else if (flag == "--latest-build") {
            if (!parseInt(value, 0, 1'000'000'000, options.latestBuild))
                return "--latest-build must be a non-negative number";
        } else if (flag == "--latest-version") {
            options.latestVersion = value;
        } else if (flag == "--public-url") {
            options.publicUrl = value;
        } else if (flag == "--fleet-size") {
            if (!parseInt(value, 1, 2000, options.fleetSize))
                return "--fleet-size must be 1 to 2000";
        } else if (flag == "--fleet-file") {
            // An empty fleetFile means that the flag was not given, so an empty value has to be
            // refused here.
            if (value.empty())
                return "--fleet-file must name a file";
            options.fleetFile = value;
        } else if (flag == "--answer-delay") {
            // The last = splits the value, so a path may contain one itself: "/a=b=250" delays
            // "/a=b" by 250 ms.
            const auto equals = value.rfind('=');
            int ms = 0;
            if (equals == std::string::npos || !value.starts_with('/') ||
                !parseInt(value.substr(equals + 1), 0, 600000, ms))
                return "--answer-delay must be PATH=MS, the path starting with / and MS from 0 to 600000";
            options.answerDelays[value.substr(0, equals)] = std::chrono::milliseconds(ms);
        } else {
            return "unknown argument " + flag;
        }
    }
    if (options.statePath.empty())
        return "--state FILE is required";
    // Comparing the two tests catches the case where just one of the pair is set; both or neither
    // pass.
    if (options.certPath.empty() != options.keyPath.empty())
        return "--cert and --key go together";
    if (options.relayHost.empty())
        return "--relay-host must not be empty";
    // The file's relays are served as they are: a host or a size on top of them would be ignored.
    if (!options.fleetFile.empty() && (relayHostGiven || options.fleetSize > 0))
        return "--fleet-file goes without --relay-host and --fleet-size";
    while (options.publicUrl.ends_with('/'))
        options.publicUrl.pop_back();
    return std::nullopt;
}

} // namespace zarn::devbackend
