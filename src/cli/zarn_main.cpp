// zarn: the command line of the Zarn VPN client. It asks the client that runs for this user over the
// user's local endpoint, on the control channel, and prints the answer; it never talks to the tunnel
// helper or the core. See cli/command_line.cpp for the commands.
#include "app/core/tunnel/session_meter.h"
#include "cli/command_line.h"
#include "control/control_client.h"
#include "control/control_protocol.h"
#include "platform/local_endpoint.h"
#include "zarn_version.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace zarn;

// The exit statuses besides 0 let a script tell a call that failed or was refused (1) from words
// that make no command (2) and from having no client to ask (3).
constexpr int kFailed = 1;
constexpr int kBadArguments = 2;
constexpr int kNotRunning = 3;

// Messages go to stderr, so stdout carries answers only and can be piped. The status is handed
// back so that a caller can report and leave in one `return`.
int fail(int status, const std::string &why)
{
    std::fprintf(stderr, "zarn: %s\n", why.c_str());
    return status;
}

// How long an answer may take: a connect may wait for the administrator password dialog.
std::chrono::milliseconds answerLimit(const control::Request &request)
{
    if (std::holds_alternative<control::Connect>(request))
        return 180s;
    if (std::holds_alternative<control::Disconnect>(request))
        return 30s;
    // The remaining kinds share the short limit. A new request that may wait on the user needs its
    // own line above, or it is given up after ten seconds.
    return 10s;
}

// A missing value becomes null instead of dropping its key, so scripts find the same keys in each
// answer. Both branches are spelled out as JSON because the conditional needs one common type.
template <typename T> nlohmann::ordered_json orNull(const std::optional<T> &value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Hours are neither padded nor wrapped at a day; minutes and seconds are taken modulo 60 and
// padded to two digits. 3725 gives 1:02:05 and 90000 gives 25:00:00.
std::string clock(std::int64_t seconds)
{
    // Room for any 64-bit count: the hours take at most 16 digits, and the rest is short.
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

// The id alone decides whether there is a location; name and country are then printed as they
// came. "Tokyo", "JP" and "jp-1" give "Tokyo, JP (jp-1)".
std::string placeOf(const control::StatusReport &status)
{
    if (status.locationId.empty())
        return "none";
    return status.locationName + ", " + status.country + " (" + status.locationId + ")";
}

void printStatus(const control::StatusReport &status, bool json)
{
    if (json) {
        // A braced list of pairs that start with a string becomes a JSON object, and ordered_json
        // keeps the keys in the order written here. Counts stay raw numbers, unlike in the text
        // form below.
        const nlohmann::ordered_json out{
            {"phase", status.phase},
            {"stage", orNull(status.stage)},
            {"code", orNull(status.code)},
            {"signedIn", status.signedIn},
            {"location", status.locationId.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json{{"id", status.locationId},
                                                                            {"name", status.locationName},
                                                                            {"country", status.country}}},
            {"mode", status.mode},
            {"ghost", status.ghost},
            {"sessionSeconds", orNull(status.sessionSeconds)},
            {"downBytes", status.downBytes},
            {"upBytes", status.upBytes},
            {"latencyMs", orNull(status.latencyMs)},
        };
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    // Stage, code and sign-in state are appended to the phase, so one line tells it all: phase
    // "error" with code "x" while signed out reads "error (x), signed out".
    std::string phase = status.phase;
    if (status.stage)
        phase += " (" + *status.stage + ")";
    if (status.code)
        phase += " (" + *status.code + ")";
    if (!status.signedIn)
        phase += ", signed out";
    std::printf("Status:    %s\n", phase.c_str());
    std::printf("Location:  %s\n", placeOf(status).c_str());
    std::printf("Mode:      %s%s\n", status.mode.c_str(), status.ghost ? ", ghost" : "");
    // The test is on the presence of the value, not on the number: a session of 0 seconds still
    // prints 0:00:00.
    if (status.sessionSeconds)
        std::printf("Session:   %s\n", clock(*status.sessionSeconds).c_str());
    std::printf("Download:  %s\n", formatSessionBytes(status.downBytes).c_str());
    std::printf("Upload:    %s\n", formatSessionBytes(status.upBytes).c_str());
    if (status.latencyMs)
        std::printf("Latency:   %d ms\n", *status.latencyMs);
}

void printLocations(const std::vector<control::LocationEntry> &locations, bool json)
{
    if (json) {
        // Made an array up front, so that an empty list prints as [] and not as null.
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const control::LocationEntry &entry : locations)
            out.push_back({{"id", entry.id},
                           {"name", entry.name},
                           {"country", entry.country},
                           {"latencyMs", orNull(entry.latencyMs)},
                           {"star", entry.star}});
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    // The columns start at the width of their headings, "ID" and "NAME", and grow to the longest
    // entry, so the table needs one pass over the list before it can print. Both size() and
    // printf's width count bytes.
    std::size_t idWidth = 2;
    std::size_t nameWidth = 4;
    for (const control::LocationEntry &entry : locations) {
        idWidth = std::max(idWidth, entry.id.size());
        nameWidth = std::max(nameWidth, entry.name.size());
    }
    // printf reads the width for each `*` as an int; a size_t passed there would be undefined
    // behaviour.
    const int idColumn = static_cast<int>(idWidth);
    const int nameColumn = static_cast<int>(nameWidth);
    std::printf("%-*s  %-*s  %-7s  %7s  %s\n", idColumn, "ID", nameColumn, "NAME", "COUNTRY", "LATENCY",
                "STAR");
    for (const control::LocationEntry &entry : locations) {
        const std::string latency = entry.latencyMs ? std::to_string(*entry.latencyMs) + " ms" : "-";
        std::printf("%-*s  %-*s  %-7s  %7s  %s\n", idColumn, entry.id.c_str(), nameColumn, entry.name.c_str(),
                    entry.country.c_str(), latency.c_str(), entry.star ? "*" : "");
    }
}

// Returns the exit status of the process. Failures are sorted out from the outside in (endpoint,
// connection, reply, content), so the printing at the end works on decoded answers only.
int ask(const cli::Ask &command)
{
    std::string why;
    const std::optional<platform::LocalEndpoint> endpoint =
        platform::userEndpoint(control::kEndpointName, &why);
    if (!endpoint)
        return fail(kNotRunning, "Zarn VPN cannot be reached: " + why);
    // The two limits follow each other: two seconds to reach the client, then the answer's own
    // limit counted from the sending. A status call thus gives up after about 12 seconds.
    const control::CallOutcome outcome = control::callRunningClient(
        *endpoint, control::encodeRequest(command.request), 2s, answerLimit(command.request));
    if (outcome.status == control::CallOutcome::Status::notRunning)
        return fail(kNotRunning, "Zarn VPN is not running");
    if (outcome.status == control::CallOutcome::Status::failed)
        return fail(kFailed, outcome.why);
    // From here on a reply did arrive, but it may still be a refusal. Its value is read only after
    // both kinds of refusal are ruled out.
    const channel::MethodReply &reply = outcome.reply;
    if (reply.isNotImplemented())
        return fail(kFailed, "the running client does not know this command; is it an older version?");
    if (reply.isError())
        return fail(kFailed, reply.message.empty() ? reply.code : reply.message);

    // The kind of request, not the reply, picks the decoder. These three are all answered with a
    // status report, and it is decoded even for a disconnect, so an unreadable answer fails there
    // too.
    const control::Request &request = command.request;
    if (std::holds_alternative<control::GetStatus>(request) ||
        std::holds_alternative<control::Connect>(request) ||
        std::holds_alternative<control::Disconnect>(request)) {
        const std::optional<control::StatusReport> status = control::decodeStatus(reply.value);
        if (!status)
            return fail(kFailed, "the running client's answer could not be read");
        if (std::holds_alternative<control::GetStatus>(request))
            printStatus(*status, command.json);
        else if (std::holds_alternative<control::Connect>(request))
            std::printf("Connected: %s\n", placeOf(*status).c_str());
        else
            std::printf("Disconnected\n");
    } else if (std::holds_alternative<control::ListLocations>(request)) {
        const std::optional<std::vector<control::LocationEntry>> locations =
            control::decodeLocations(reply.value);
        if (!locations)
            return fail(kFailed, "the running client's answer could not be read");
        printLocations(*locations, command.json);
    } else if (const auto *set = std::get_if<control::SetSwitch>(&request)) {
        // The reply's value is not read here: with errors ruled out, the line repeats what was
        // asked. The name is copied into a string because a string_view does not promise the
        // ending zero that %s needs.
        std::printf("%s: %s\n", std::string(control::switchName(set->key)).c_str(), set->on ? "on" : "off");
    }
    return 0;
}

} // namespace

// Only `Ask` reaches for the client, so help, version and bad arguments are dealt with whether or
// not one is running.
int main(int argc, char **argv)
{
    // With no words after the program's name the list is empty, and readCommandLine still decides
    // what that means.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const cli::Command command = cli::readCommandLine(args);
    if (std::holds_alternative<cli::PrintHelp>(command)) {
        std::fputs(cli::usage().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<cli::PrintVersion>(command)) {
        // The two literals are joined at compile time, so the macro has to expand to a string
        // literal.
        std::puts("zarn " ZARN_VERSION_FULL);
        return 0;
    }
    if (const auto *bad = std::get_if<cli::BadArguments>(&command))
        return fail(kBadArguments, bad->why);
    // The one alternative left. A new kind of Command needs its own branch above, or std::get
    // throws here.
    return ask(std::get<cli::Ask>(command));
}
