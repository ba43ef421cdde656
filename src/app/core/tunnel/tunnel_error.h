#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

// A failed tunnel attempt, as a code ("unreachable", "need_admin", …) and a message. The same form
// carries the host's start failures and the ones the engine makes itself.
class TunnelFailure : public std::runtime_error {
public:
    TunnelFailure(std::string code, std::string message)
        : std::runtime_error(message), m_code(std::move(code))
    {
    }
    const std::string &code() const { return m_code; }

private:
    std::string m_code;
};

// The host does not implement the tunnel channel.
class NoPluginError : public std::runtime_error {
public:
    NoPluginError() : std::runtime_error("The tunnel channel is not implemented by the host program.") {}
};

// A connect that cannot begin, e.g. without any catalogue.
class EngineStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace zarn
