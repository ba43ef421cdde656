#include "host/document_check.h"

#include "coredoc/core_names.h"
#include "coredoc/document_schema.h"
#include "coredoc/strict_json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>

namespace zarn::host {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> kRuleSetFiles{"geoip-cn.srs", "geosite-cn.srs"};

// Keys that name a file or a folder in the core's documents. Only a rule set's "path" may be given,
// and only as one of the two rule-set files; the rest would let the window choose what gets read
// or written with our rights.
bool namesAFile(std::string_view key)
{
    return key == "path" || key == "output" || key == "cache_file" || key == "external_ui" ||
           key == "directory" || key.ends_with("_path") || key.ends_with("_dir");
}

std::string joined(const std::string &where, std::string_view key)
{
    return where.empty() ? std::string(key) : where + "." + std::string(key);
}

const Json *memberOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found != object.end() && !found->is_null() ? &*found : nullptr;
}

std::string textOf(const Json *object, const char *key)
{
    const Json *value = object != nullptr ? memberOf(*object, key) : nullptr;
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> pathFault(const Json &value, const std::string &where, bool inRuleSet,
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
    if (inRuleSet && textOf(&value, "type") != "local")
        return where + " is not a local rule set";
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

// "127.0.0.1:PORT" with a port the core can listen on, written as the application writes it.
bool isLoopbackController(const std::string &address)
{
    const std::string host = std::string(coredoc::kControllerHost) + ":";
    if (!address.starts_with(host))
        return false;
    const std::string_view port = std::string_view(address).substr(host.size());
    int number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    return !port.empty() && port[0] != '0' && ec == std::errc() && end == port.data() + port.size() &&
           number >= 1 && number <= 65535;
}

// The core listens where a document says: a controller elsewhere than loopback, or without a
// secret, or one more inbound of any kind, would be a service with our rights for every user of
// the machine (and beyond it).
std::optional<std::string> listenerFault(const Json &document)
{
    const Json *inbounds = memberOf(document, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array() || inbounds->size() != 1)
        return "the document must have exactly one inbound, the tunnel's";
    const Json &tun = inbounds->front();
    if (textOf(&tun, "type") != "tun" || textOf(&tun, "tag") != coredoc::kTunnelInboundTag ||
        textOf(&tun, "interface_name") != coredoc::kTunnelInterface)
        return std::string("the inbound must be the tunnel interface \"") + coredoc::kTunnelInterface +
               "\" tagged \"" + coredoc::kTunnelInboundTag + "\"";

    const Json *experimental = memberOf(document, "experimental");
    const Json *clashApi = experimental != nullptr ? memberOf(*experimental, "clash_api") : nullptr;
    if (!isLoopbackController(textOf(clashApi, "external_controller")))
        return std::string("experimental.clash_api.external_controller must be ") + coredoc::kControllerHost +
               " with a port";
    if (textOf(clashApi, "secret").empty())
        return "experimental.clash_api.secret must not be empty";
    return std::nullopt;
}

} // namespace

CheckedDocument CheckCoreDocument(std::string_view document, const std::filesystem::path &installDirectory)
{
    const coredoc::StrictJson parsed = coredoc::parseStrictJson(document, kMaxDocumentDepth);
    if (parsed.fault)
        return {{}, parsed.fault};
    if (!parsed.value.is_object())
        return {{}, "the document is not a JSON object"};
    if (auto fault = coredoc::findSchemaFault(parsed.value))
        return {{}, fault};
    if (auto fault = pathFault(parsed.value, {}, false, installDirectory))
        return {{}, fault};
    if (auto fault = listenerFault(parsed.value))
        return {{}, fault};
    return {parsed.value.dump(), std::nullopt};
}

} // namespace zarn::host
