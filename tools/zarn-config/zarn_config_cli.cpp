/*
 * Turns a command line and a catalogue file into JSON on the output stream. runZarnConfig first
 * parses the flags, then loads the catalogue, then branches: probe works on the catalogue's own
 * server list, while order and tunnel share one failover list. Diagnostics go to the error stream.
 * The status is 2 for a bad command line, 1 when the file, the catalogue or the attempt number
 * cannot be used, and 0 once a document is printed.
 */
#include "zarn_config_cli.h"

#include "app/core/json_fault.h"
#include "app/core/relay_failover.h"
#include "app/core/tunnel/sing_box_config.h"

#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

namespace zarn {

namespace {

constexpr const char *kUsage =
    "usage: zarn-config order|tunnel|probe --envelope FILE [--server ID] [--mode smart|fixed|ghost]\n"
    "                   [--china-direct] [--kill-switch] [--up-mbps N --down-mbps N]\n"
    "                   [--stack gvisor|mixed] [--port N --secret S] [--exe-dir DIR] [--attempt N]\n"
    "  order   the failover order for the requested server, as a JSON list of ids\n"
    "  tunnel  the tunnel document of the first connect attempt (of attempt N: the Nth candidate)\n"
    "  probe   the latency-probe document for every server, in catalogue order\n";

// Thrown by parse and the helpers it calls; runZarnConfig catches it, prints the message above the
// usage text and returns 2.
struct UsageError {
    std::string message;
};

struct Options {
    std::string command;
    std::string envelope;
    std::string server;
    ConnectMode mode = ConnectMode::smart;
    bool chinaDirect = false;
    bool killSwitch = false;
    // Both limits stay unset unless given, because tunnelOptions reads their absence as a request
    // for automatic bandwidth.
    std::optional<int> upMbps;
    std::optional<int> downMbps;
    std::string stack = "gvisor";
    int port = 9091;
    std::string secret;
    std::optional<std::string> exeDir;
    // Counts from 1, so attempt 1 is candidates[0].
    int attempt = 1;
};

// Both bounds are inclusive. Comparing end with the end of the text rejects trailing characters:
// "80x" parses as 80 but stops before the x, so it fails. Empty text and values too big for an int
// fail through ec.
int parseInt(const std::string &flag, const std::string &text, int low, int high)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw UsageError{flag + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high)};
    return value;
}

Options parse(const std::vector<std::string> &args)
{
    if (args.empty())
        throw UsageError{"missing command"};
    Options o;
    o.command = args[0];
    if (o.command != "order" && o.command != "tunnel" && o.command != "probe")
        throw UsageError{"unknown command \"" + o.command + "\""};

    // A repeated flag overwrites the earlier value, so the last one wins.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string &flag = args[i];
        // Advances the loop's own index, so the loop doesn't read the value again as a flag. The
        // next argument is taken whatever it looks like: "--port --secret" hands "--secret" to
        // parseInt, which rejects it. flag is a reference bound before the step, so it still names
        // the option in error messages.
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError{flag + " needs a value"};
            return args[++i];
        };
        if (flag == "--envelope")
            o.envelope = value();
        else if (flag == "--server")
            o.server = value();
        else if (flag == "--mode") {
            const auto mode = connectModeFromString(value());
            if (!mode)
                throw UsageError{"--mode must be smart, fixed or ghost"};
            o.mode = *mode;
        } else if (flag == "--china-direct")
            o.chinaDirect = true;
        else if (flag == "--kill-switch")
            o.killSwitch = true;
        else if (flag == "--up-mbps")
            o.upMbps = parseInt(flag, value(), 1, 100000);
        else if (flag == "--down-mbps")
            o.downMbps = parseInt(flag, value(), 1, 100000);
        else if (flag == "--stack") {
            o.stack = value();
            if (o.stack != "gvisor" && o.stack != "mixed")
                throw UsageError{"--stack must be gvisor or mixed"};
        } else if (flag == "--port")
            o.port = parseInt(flag, value(), 1, 65535);
        else if (flag == "--secret")
            o.secret = value();
        else if (flag == "--exe-dir")
            o.exeDir = value();
        else if (flag == "--attempt")
            o.attempt = parseInt(flag, value(), 1, 100000);
        else
            throw UsageError{"unknown option \"" + flag + "\""};
    }
    // Testing for empty text catches both a missing flag and an explicit empty value.
    if (o.envelope.empty())
        throw UsageError{"--envelope FILE is required"};
    return o;
}

TunnelOptions tunnelOptions(const Options &o)
{
    TunnelOptions options;
    options.upMbps = o.upMbps;
    options.downMbps = o.downMbps;
    // Giving just one limit also turns this off, and the other limit stays unset.
    options.autoBandwidth = !o.upMbps && !o.downMbps;
    options.stack = o.stack;
    return options;
}

} // namespace

std::optional<VpnConfig> readCatalogue(std::string_view text, const std::string &name, std::ostream &err)
{
    try {
        return VpnConfig::fromEnvelope(Json::parse(text));
    } catch (const Json::parse_error &e) {
        err << "zarn-config: " << name << " is not valid JSON (byte " << e.byte << ")\n";
    } catch (const Json::out_of_range &) {
        // A number beyond the range of a double: name it like any other bad value.
        const JsonFault fault = findJsonFault<Json>(text);
        // This EnvelopeError is never thrown; it is built for its text, so the message takes the
        // same form as in the handler below.
        err << "zarn-config: malformed catalogue: "
            << EnvelopeError(fault.path, "a number within the range of a double").what() << "\n";
    } catch (const EnvelopeError &e) {
        err << "zarn-config: malformed catalogue: " << e.what() << "\n";
    }
    return std::nullopt;
}

int runZarnConfig(const std::vector<std::string> &args, const std::filesystem::path &programDirectory,
                  std::ostream &out, std::ostream &err)
{
    Options o;
    try {
        o = parse(args);
    } catch (const UsageError &e) {
        err << "zarn-config: " << e.message << "\n" << kUsage;
        return 2;
    }

    // Binary mode keeps line endings untranslated, so the byte offset in a parse error matches the
    // file on disk.
    std::ifstream file(o.envelope, std::ios::binary);
    if (!file) {
        err << "zarn-config: cannot read " << o.envelope << "\n";
        return 1;
    }
    std::ostringstream text;
    text << file.rdbuf();
    const std::optional<VpnConfig> read = readCatalogue(text.str(), o.envelope, err);
    if (!read)
        return 1;
    const VpnConfig &catalogue = *read;

    const TunnelOptions options = tunnelOptions(o);
    // Returns before the failover order is computed, so --server, --mode and --attempt have no
    // effect on a probe.
    if (o.command == "probe") {
        out << SingBoxConfig::delayProbeFleet(options, o.port, o.secret, catalogue.servers).dump(2) << "\n";
        return 0;
    }

    ServerNode node;
    // Only the id is filled in; it is empty when --server was not given.
    node.id = o.server;
    const std::vector<RelayServer> candidates = relayFailoverOrder(catalogue.servers, o.mode, node);
    if (o.command == "order") {
        Json ids = Json::array();
        for (const RelayServer &s : candidates)
            ids.push_back(s.id);
        out << ids.dump() << "\n";
        return 0;
    }

    // Must come before the code below, which indexes candidates and passes it to the ghost
    // helpers. The order command has already returned, printing [] for an empty list.
    if (candidates.empty()) {
        err << "zarn-config: no_endpoint: the catalogue has no servers\n";
        return 1;
    }
    TunnelDocumentRequest request;
    request.chinaDirect = o.chinaDirect;
    request.fleet = candidates;
    request.strictRoute = o.killSwitch;
    request.mode = o.mode;
    request.options = options;
    request.executableDirectory = o.exeDir ? std::filesystem::path(*o.exeDir) : programDirectory;
    // Ghost mode makes one two-hop attempt; the other modes walk the candidates in order.
    const std::size_t attempts = o.mode == ConnectMode::ghost ? 1 : candidates.size();
    // parseInt keeps attempt at 1 or more, so the cast and the later subtraction cannot wrap. With
    // three candidates in smart mode, --attempt 3 uses candidates[2] and --attempt 4 ends here.
    if (static_cast<std::size_t>(o.attempt) > attempts) {
        err << "zarn-config: this connect makes " << attempts << (attempts == 1 ? " attempt" : " attempts")
            << ", not " << o.attempt << "\n";
        return 1;
    }
    if (o.mode == ConnectMode::ghost) {
        // The exit has to be chosen first, because ghostEntry takes it as an argument.
        request.server = ghostExit(candidates, node);
        request.ghostEntry = ghostEntry(candidates, request.server);
    } else {
        request.server = candidates[static_cast<std::size_t>(o.attempt - 1)];
    }
    Json document = SingBoxConfig::build(request);
    // With no secret, the document is printed just as build returned it.
    if (!o.secret.empty())
        SingBoxConfig::sealController(document, o.secret);
    out << document.dump(2) << "\n";
    return 0;
}

} // namespace zarn
