/*
 * Reads single members of backend objects as text, both readers sharing one lookup that treats a
 * missing member and a null one alike.
 */
#include "app/core/auth/json_text.h"

namespace zarn {

namespace {

// The pointer leads into `object`, so it must not outlive it.
const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

} // namespace

std::optional<QString> jsonMemberText(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    // The replace handler substitutes invalid UTF-8 inside nested strings, where the default would
    // throw.
    return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<QString> jsonMemberString(const Json &object, std::string_view key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

} // namespace zarn
