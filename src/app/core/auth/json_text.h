#pragma once

#include "app/core/json.h"

#include <QString>

#include <optional>
#include <string_view>

namespace zarn {

// A member of a backend object as text: strings as they are, other values (numbers, booleans,
// arrays, objects) as their JSON. Nothing when `object` is no object, or the member is absent or
// null.
std::optional<QString> jsonMemberText(const Json &object, std::string_view key);

// A member that counts only when it is a JSON string.
std::optional<QString> jsonMemberString(const Json &object, std::string_view key);

} // namespace zarn
