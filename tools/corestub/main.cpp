// zarn-corestub: stands in for the sing-box proxy core in tests and the demo.
//   zarn-corestub run -c FILE|stdin [-D DIR]
// Behaviour switches: ZARN_STUB_* environment variables, see README.md.

#include "controller_server.h"
#include "core_document.h"
#include "lifetime.h"
#include "stub_behaviour.h"
#include "stub_os.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

namespace {

using namespace zarn::corestub;

struct CommandLine {
    std::filesystem::path config;
    std::filesystem::path workingDirectory; // empty: stay where we are
};

// Reads flags in pairs with their values, in either order and each at most once. An unknown or
// repeated flag, or one without a value, refuses the whole command line.
std::optional<CommandLine> parseCommandLine(int argc, char **argv)
{
    if (argc < 2 || std::string_view(argv[1]) != "run")
        return std::nullopt;
    CommandLine line;
    bool haveConfig = false;
    bool haveDirectory = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        if (flag == "-c" && !haveConfig) {
            line.config = argv[i + 1];
            haveConfig = true;
        } else if (flag == "-D" && !haveDirectory) {
            line.workingDirectory = argv[i + 1];
            haveDirectory = true;
        } else {
            return std::nullopt;
        }
    }
    // An empty -c is refused, whereas an empty -D is accepted and leaves the directory unchanged.
    if (!haveConfig || line.config.empty())
        return std::nullopt;
    return line;
}

int fatal(const std::string &message)
{
    std::cerr << "FATAL[0000] " << message << std::endl;
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Taken first so that the exit time counts from program start and includes loading the
    // document and the start delay.
    const auto started = Lifetime::Clock::now();
    blockStopSignals(); // before any thread starts, so that every thread inherits it

    const auto commandLine = parseCommandLine(argc, argv);
    if (!commandLine) {
        std::cerr << "Usage: " << (argc > 0 ? argv[0] : "zarn-corestub") << " run -c FILE|stdin [-D DIR]\n"
                  << "Stand-in for the sing-box proxy core (test double); see tools/corestub/README.md.\n";
        return 2;
    }
    std::string error;
    const auto behaviour = readStubBehaviour([](const char *name) { return std::getenv(name); }, error);
    if (!behaviour) {
        std::cerr << "zarn-corestub: " << error << "\n";
        return 2;
    }
    // A requested failure comes before the document is read, so it shows even when the document is
    // missing or broken.
    if (!behaviour->failPhrase.empty())
        return fatal("start service: " + behaviour->failPhrase);

    // Like the real core, -D becomes the working directory before the document is read.
    if (!commandLine->workingDirectory.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(commandLine->workingDirectory, ec);
        std::filesystem::current_path(commandLine->workingDirectory, ec);
        // current_path overwrites the result of create_directories, so the message tells why the
        // directory could not be entered.
        if (ec)
            return fatal("set working directory: " + ec.message());
    }
    // A relative -c path is looked up in the new directory: "-D work -c a.json" reads work/a.json.
    const auto document = loadCoreDocument(commandLine->config, error);
    if (!document)
        return fatal(error);

    std::optional<Lifetime::Clock::time_point> exitAt;
    if (behaviour->exitAfter)
        exitAt = started + *behaviour->exitAfter;
    Lifetime lifetime(exitAt, behaviour->ignoreSigterm);
    // A stop during the start delay is a normal exit with status 0, and the controller address is
    // never taken.
    if (!lifetime.waitFor(behaviour->startDelay))
        return 0;

    // The controller keeps references to all three arguments; being declared last, it is destroyed
    // before them.
    ControllerServer controller(*document, *behaviour, lifetime);
    if (!controller.bind(error))
        return fatal(error);
    // Printed only after the address is taken, and flushed at once by endl.
    std::cout << "INFO[0000] sing-box started (stand-in)" << std::endl;
    controller.run();
    return 0;
}
