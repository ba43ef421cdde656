#pragma once

#include <stdexcept>
#include <string>

namespace zarn::devbackend {

// A refusal answered as {"error":{"code":..,"message":..}} with the given HTTP status.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string code, const std::string &message)
        : std::runtime_error(message), status(status), code(std::move(code))
    {}

    int status;
    std::string code;
};

} // namespace zarn::devbackend
