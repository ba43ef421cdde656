#pragma once

#include "app/core/json.h"

#include <exception>
#include <string>
#include <utility>

namespace zarn {

// The one failure of a backend operation that screens interpret. `code` is machine-readable ("network"
// when the backend could not be reached, else the backend's own code or "error"); `message` is text
// for people; `body` is the whole decoded error answer (an empty object for failures made here).
// Qt-free, so tunnel actions can raise it with codes of their own.
class ApiException : public std::exception {
public:
    ApiException(std::string code, std::string message, Json body = Json::object())
        : code(std::move(code)), message(std::move(message)), body(std::move(body))
    {}

    const char *what() const noexcept override { return message.c_str(); }

    std::string code;
    std::string message;
    Json body;
};

} // namespace zarn
