// The words of the `zarn` command line, read into what to do. Qt-free.
#pragma once

#include "control/control_protocol.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zarn::cli {

struct PrintHelp {};
struct PrintVersion {};
// A call to the running client; `json`: its answer printed as JSON for scripts.
struct Ask {
    control::Request request;
    bool json = false;
};
// Arguments that make no command: the line that says what is wrong.
struct BadArguments {
    std::string why;
};
using Command = std::variant<PrintHelp, PrintVersion, Ask, BadArguments>;

// `args`: the words after the program's name.
Command readCommandLine(const std::vector<std::string> &args);

// What --help prints.
std::string usage();

} // namespace zarn::cli
