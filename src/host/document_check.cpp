#include "host/helper_document_check.h"

#include "document_schema.h"

#include <nlohmann/json.hpp>

#include <array>

namespace zarn::host {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 2> kRuleSetFiles{"geoip-cn.srs", "geosite-cn.srs"};

// Keys that name a file or a folder in the core's documents. Only a rule set's "path" may be given,
// and only as one of the two rule-set files; the rest would let the window choose what root reads
// or writes.
bool namesAFile(std::string_view key)
{
    return key == "path" || key == "output" || key == "cache_file" || key == "external_ui" ||
           key == "directory" || key.ends_with("_path") || key.ends_with("_dir");
}

std::string joined(const std::string &where, std::string_view key)
{
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

std::optional<std::string> pathFault(const json &value, const std::string &where, bool inRuleSet,
                                     const std::filesystem::path &installDirectory)
{
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto fault = pathFault(value[i], where + "[" + std::to_string(i) + "]",
                                       where == "route.rule_set", installDirectory))
                return fault;
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    for (const auto &[key, member] : value.items()) {
        const std::string here = joined(where, key);
        if (namesAFile(key) && !member.is_null()) {
            if (!(inRuleSet && key == "path" && member.is_string()))
                return here + " names a file, which is not allowed";
            const std::filesystem::path named(member.get<std::string>());
            bool allowed = false;
            for (const std::string_view file : kRuleSetFiles)
                allowed = allowed || named == installDirectory / file;
            if (!allowed)
                return here + " is not one of the rule-set files of the program folder";
            continue;
        }
        if (auto fault = pathFault(member, here, false, installDirectory))
            return fault;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> HelperDocumentFault(std::string_view document,
                                               const std::filesystem::path &installDirectory)
{
    const json parsed = json::parse(document, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return "the document is not a JSON object";
    if (auto fault = corestub::findSchemaFault(parsed))
        return fault;
    return pathFault(parsed, {}, false, installDirectory);
}

} // namespace zarn::host
