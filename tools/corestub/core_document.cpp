/*
 * Turns the text of a core configuration into a CoreDocument, or into one error line. Loading
 * reads the bytes from a file or standard input and hands them to decoding, which parses the JSON,
 * checks its schema, requires a controller address, resolves cross references, checks that address
 * and then copies out the outbounds. The first check that fails ends the work, so the order of the
 * checks decides which fault a broken document reports. The lookup helpers at the top lean on the
 * schema check having run before them.
 */
#include "core_document.h"

#include "coredoc/document_schema.h"

#include "app/core/json_fault.h"
#include "coredoc/ip_literal.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace zarn::corestub {
namespace {

using json = nlohmann::ordered_json;

// Absent keys and nulls read as nothing: the schema has already checked every kind.
const json *member(const json *object, const char *key)
{
    // Accepting a null object lets lookups be chained, as with "experimental" and then
    // "clash_api", leaving one null test at the end. The result points into the parsed document
    // and is valid only while that stays alive and unchanged.
    if (object == nullptr || !object->is_object())
        return nullptr;
    const auto it = object->find(key);
    return it != object->end() && !it->is_null() ? &*it : nullptr;
}

// An absent key, a null and a value of another kind all give an empty string, so callers cannot
// tell a missing tag from an empty one.
std::string textOf(const json *object, const char *key)
{
    const json *value = member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A null or a non-array gives an empty vector, so loops over optional lists need no test of their
// own. The elements are pointers into the document, not copies.
std::vector<const json *> elementsOf(const json *list)
{
    std::vector<const json *> elements;
    if (list != nullptr && list->is_array())
        for (const json &element : *list)
            elements.push_back(&element);
    return elements;
}

// A rule may name one set or several: "a" gives {a}, and ["a", "b"] gives {a, b}. get throws on an
// item that is not a string, so the schema check must have come first.
std::vector<std::string> textsOf(const json *object, const char *key)
{
    const json *value = member(object, key);
    if (value != nullptr && value->is_string())
        return {value->get<std::string>()};
    std::vector<std::string> texts;
    for (const json *item : elementsOf(value))
        texts.push_back(item->get<std::string>());
    return texts;
}

// Depth first, a rule before the rules nested in it. The visitor is taken by reference so that
// what it collects carries through the whole recursion.
template <typename Visit> void forEachRule(const json *rules, Visit &visit)
{
    for (const json *rule : elementsOf(rules)) {
        visit(rule);
        forEachRule(member(rule, "rules"), visit);
    }
}

// Cross references the real core resolves before it runs, in its order and its words: duplicate tags
// while decoding, rule sets and the DNS router's references while creating the service, the rest at
// start. What it looks up only per connection or per query (a route rule's outbound, a DNS rule's
// server) does not stop it, so it does not stop the stand-in either. `name` stands for the file.
std::optional<std::string> findReferenceFault(const json &document, const std::string &name)
{
    const json *route = member(&document, "route");
    const json *dns = member(&document, "dns");

    // Maps the tag of an outbound to its detour; emplace refuses a key already present, which
    // reveals the duplicates. The loops below walk it in tag order, so of several bad detours the
    // one whose outbound sorts first is reported.
    std::map<std::string, std::string> detours;
    for (const json *outbound : elementsOf(member(&document, "outbounds"))) {
        const std::string tag = textOf(outbound, "tag");
        if (!detours.emplace(tag, textOf(outbound, "detour")).second)
            return "decode config at " + name + ": duplicate outbound/endpoint tag: " + tag;
    }

    std::set<std::string> ruleSets;
    std::size_t index = 0;
    for (const json *entry : elementsOf(member(route, "rule_set"))) {
        ruleSets.insert(textOf(entry, "tag"));
        const std::string path = textOf(entry, "path");
        // A relative path is resolved against the working directory, so main has to apply -D
        // before it loads the document.
        if (textOf(entry, "type") == "local" && !std::filesystem::is_regular_file(path))
            return "create service: initialize router: parse rule-set[" + std::to_string(index) + "]: open " + path +
                   ": no such file or directory";
        ++index;
    }
    // Rule sets named by rules, each rule (and its nested rules) by its position in the list.
    const auto missingRuleSet = [&ruleSets](const json *rules) -> std::optional<std::pair<std::size_t, std::string>> {
        // The position counts outermost rules only. With rules [A, B], where B holds a nested rule
        // naming an undeclared set "x", the result is {1, "x"}; further missing names in B are
        // ignored.
        std::size_t position = 0;
        for (const json *rule : elementsOf(rules)) {
            std::optional<std::string> missing;
            auto visit = [&](const json *r) {
                for (const std::string &set : textsOf(r, "rule_set"))
                    if (!missing && !ruleSets.contains(set))
                        missing = set;
            };
            visit(rule);
            forEachRule(member(rule, "rules"), visit);
            if (missing)
                return std::make_pair(position, *missing);
            ++position;
        }
        return std::nullopt;
    };
    if (const auto missing = missingRuleSet(member(dns, "rules")))
        return "create service: initialize dns router: dns rule[" + std::to_string(missing->first) +
               "]: rule-set not found: " + missing->second;

    std::set<std::string> dnsServers;
    for (const json *server : elementsOf(member(dns, "servers")))
        dnsServers.insert(textOf(server, "tag"));
    if (const std::string resolver = textOf(route, "default_domain_resolver");
        !resolver.empty() && !dnsServers.contains(resolver))
        return "create service: initialize outbound[0]: default domain resolver not found: " + resolver;

    for (const auto &[tag, detour] : detours)
        if (!detour.empty() && !detours.contains(detour))
            return "start service: dependency[" + detour + "] not found for outbound[" + tag + "]";
    for (const auto &[tag, detour] : detours) {
        // The loop above has proved that each non-empty detour names a known outbound, so at()
        // cannot throw here. Comparing with the starting tag is not enough, because a chain can
        // run into a circle that leaves its start out: with a to b, b to c and c to b, the walk
        // from a goes b, c, b, c, and the fourth step exceeds the three outbounds. Without that
        // bound it would never end.
        std::size_t steps = 0;
        for (std::string hop = detour; !hop.empty(); hop = detours.at(hop))
            if (hop == tag || ++steps > detours.size())
                return "start service: outbound[" + tag + "]: circular detour";
    }
    if (const std::string final = textOf(route, "final"); !final.empty() && !detours.contains(final))
        return "start service: default outbound not found: " + final;
    if (const std::string final = textOf(dns, "final"); !final.empty() && !dnsServers.contains(final))
        return "start service: default DNS server not found: " + final;
    for (const json *server : elementsOf(member(dns, "servers"))) {
        const std::string detour = textOf(server, "detour");
        if (!detour.empty() && !detours.contains(detour))
            return "start service: start dns/" + textOf(server, "type") + "[" + textOf(server, "tag") +
                   "]: outbound detour not found: " + detour;
    }
    if (const auto missing = missingRuleSet(member(route, "rules")))
        return "start service: initialize rule[" + std::to_string(missing->first) +
               "]: rule-set not found: " + missing->second;
    return std::nullopt;
}

bool isLoopback(const std::string &host)
{
    if (host == "localhost")
        return true;
    if (const auto v4 = coredoc::parseIPv4(host))
        return (*v4)[0] == 127;
    const auto v6 = coredoc::parseIPv6(host);
    return v6 && *v6 == std::array<std::uint8_t, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
}

// "127.0.0.1:9090", "[::1]:9090" or any other address the core would listen on. The real core accepts
// every address; the stand-in accepts the same documents but, being a test double, never listens
// beyond this machine: a controller named elsewhere is served on 127.0.0.1 at the same port.
bool parseController(const std::string &address, CoreDocument &document, std::string &error)
{
    // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9090"
    // gives the host "[::1]", then "::1" without brackets, and port 9090. Without any colon the
    // port range is empty, which the check below refuses.
    const auto colon = address.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = 0;
    const char *portBegin = address.data() + (colon == std::string::npos ? address.size() : colon + 1);
    const char *portEnd = address.data() + address.size();
    const auto [end, ec] = std::from_chars(portBegin, portEnd, port);
    // from_chars stops at the first character that is not a digit, so "9090x" parses as 9090 and
    // is caught only by comparing end with portEnd. "99999" fits an int and is caught by the
    // range.
    if (portBegin == portEnd || ec != std::errc() || end != portEnd || port < 1 || port > 65535) {
        error = "start service: start clash api server: invalid external_controller \"" + address + "\"";
        return false;
    }
    document.controllerHost = host == "localhost" || !isLoopback(host) ? "127.0.0.1" : host;
    document.controllerPort = port;
    return true;
}

} // namespace

// The pointer refers to an element of `outbounds`, so it lasts only until that vector changes or
// the document is destroyed. An unknown tag gives null.
const OutboundInfo *CoreDocument::findOutbound(std::string_view tag) const
{
    for (const OutboundInfo &outbound : outbounds)
        if (outbound.tag == tag)
            return &outbound;
    return nullptr;
}

std::optional<CoreDocument> loadCoreDocument(const std::filesystem::path &file, std::string &error)
{
    const std::string name = file.string();
    if (name == "stdin") { // as the real core: the whole document from standard input
        std::ostringstream text;
        text << std::cin.rdbuf();
        return decodeCoreDocument(text.str(), name, error);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // errno has to be read right after the failed open, before another call can overwrite it.
        error = "read config at " + name + ": open " + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return decodeCoreDocument(text.str(), name, error);
}

std::optional<CoreDocument> decodeCoreDocument(std::string_view text, const std::string &name, std::string &error)
{
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error &e) {
        error = "decode config at " + name + ": " + e.what();
        return std::nullopt;
    } catch (const json::out_of_range &) {
        // A number beyond the range of a double: the core's decoder names the value it was meant for.
        const JsonFault fault = findJsonFault<json>(text);
        error = "decode config at " + name + ": json: cannot unmarshal number " + fault.token + " into " +
                (fault.path.empty() ? std::string("the document") : fault.path);
        return std::nullopt;
    }
    if (auto fault = coredoc::findSchemaFault(document)) {
        error = "decode config at " + name + ": " + *fault;
        return std::nullopt;
    }

    CoreDocument core;
    const json *clashApi = member(member(&document, "experimental"), "clash_api");
    const std::string controller = textOf(clashApi, "external_controller");
    // Only the presence of the address is tested here. Its form is checked after the references,
    // so a document with both a dangling reference and a bad port reports the reference.
    if (controller.empty()) {
        error = "decode config at " + name +
                ": experimental.clash_api.external_controller is missing (the local controller is required)";
        return std::nullopt;
    }
    if (auto fault = findReferenceFault(document, name)) {
        error = *fault;
        return std::nullopt;
    }
    if (!parseController(controller, core, error))
        return std::nullopt;
    core.secret = textOf(clashApi, "secret");

    for (const json *outbound : elementsOf(member(&document, "outbounds"))) {
        // An outbound without a server port gets 0.
        const json *port = member(outbound, "server_port");
        core.outbounds.push_back(
            OutboundInfo{textOf(outbound, "tag"), textOf(outbound, "type"), textOf(outbound, "server"),
                         port != nullptr ? port->get<int>() : 0, textOf(outbound, "detour")});
    }
    return core;
}

} // namespace zarn::corestub
