/*
 * Checks a JSON document against a fixed description of allowed keys and value types and returns
 * the first fault as text. Schema builds the description as a graph of nodes; check then walks
 * document and graph side by side, going through checkObject for the members of an object and
 * calling itself for the items of a list. A path grows along the way, so that a message can name
 * the place. Plain objects are judged by the keys they hold, so an absent key is no fault there.
 */
#include "coredoc/document_schema.h"

#include "coredoc/ip_literal.h"

#include <deque>
#include <initializer_list>
#include <map>
#include <utility>

namespace zarn::coredoc {
namespace {

using json = nlohmann::ordered_json;

// Prefixes: a string or a list of strings, each an address with its prefix length ("10.0.0.1/30",
// "fd00::1/126"), which the core parses as it decodes.
enum class Kind { Object, List, String, UInt, Bool, Strings, UInts, Prefixes };

// One allowed shape. `kind` decides which other member counts; an object fills either `fields` or
// `byType`, and checkObject goes by `byType` once it holds anything. The pointers do not own their
// nodes.
struct Node {
    Kind kind = Kind::Object;
    std::map<std::string, const Node *, std::less<>> fields; // Object: the keys it may hold
    std::map<std::string, const Node *, std::less<>> byType; // Object whose keys depend on its "type"
    const Node *element = nullptr;                           // List
};

using Fields = std::initializer_list<std::pair<const char *, const Node *>>;

// Owns the nodes that the plain pointers refer to, so root() is good only while the Schema lives.
// A copy would still point at the nodes of the original.
class Schema {
public:
    Schema();
    const Node &root() const { return *m_root; }

private:
    // Returned as non-const, so that the constructor can go on filling a node after others point
    // at it.
    Node *make(Kind kind) { return &m_nodes.emplace_back(Node{kind, {}, {}, nullptr}); }
    Node *object(Fields fields)
    {
        Node *node = make(Kind::Object);
        // emplace does not overwrite: a key listed twice would keep its first node.
        for (const auto &[key, value] : fields)
            node->fields.emplace(key, value);
        return node;
    }
    Node *listOf(const Node *element)
    {
        Node *node = make(Kind::List);
        node->element = element;
        return node;
    }

    std::deque<Node> m_nodes; // stable addresses: nodes point at each other
    const Node *m_root = nullptr;
};

// Built from the leaves up, since an object needs the pointers of its members. A leaf holds
// nothing but its kind, so one node serves each field of that kind. A key that is not listed here
// is refused, so a document can gain a key only after it is added.
Schema::Schema()
{
    const Node *str = make(Kind::String);
    const Node *num = make(Kind::UInt);
    const Node *flag = make(Kind::Bool);
    const Node *strs = make(Kind::Strings); // a string or a list of strings, as the core accepts
    const Node *nums = make(Kind::UInts);
    const Node *prefixes = make(Kind::Prefixes);

    const Node *log = object({{"level", str}, {"timestamp", flag}});

    // All servers share one set of keys whatever their type, unlike the outbounds below, where the
    // type selects the set.
    const Node *dnsServer =
        object({{"type", str}, {"tag", str}, {"server", str}, {"server_port", num}, {"detour", str}});
    const Node *dnsRule =
        object({{"domain_suffix", strs}, {"domain_keyword", strs}, {"rule_set", strs}, {"server", str}});
    const Node *dns = object(
        {{"servers", listOf(dnsServer)}, {"rules", listOf(dnsRule)}, {"final", str}, {"strategy", str}});

    // Addresses are the only text whose content is examined. `udp_timeout` is text while `mtu` is
    // a number, so a bare 300 passes for the second and is refused for the first.
    const Node *inbound = object({{"type", str},
                                  {"tag", str},
                                  {"interface_name", str},
                                  {"address", prefixes},
                                  {"route_exclude_address", prefixes},
                                  {"mtu", num},
                                  {"auto_route", flag},
                                  {"strict_route", flag},
                                  {"stack", str},
                                  {"endpoint_independent_nat", flag},
                                  {"udp_timeout", str}});

    // Shared by the vless and hysteria2 outbounds; a key added here is allowed in both.
    const Node *tls =
        object({{"enabled", flag},
                {"insecure", flag},
                {"server_name", str},
                {"alpn", strs},
                {"utls", object({{"enabled", flag}, {"fingerprint", str}})},
                {"reality", object({{"enabled", flag}, {"public_key", str}, {"short_id", str}})}});

    // The real core decodes an outbound's options by its type, so a key of one protocol is
    // unknown in another.
    Node *outbound = make(Kind::Object);
    // `type` has to be listed in each variant although it has already chosen the variant, because
    // the key loop in checkObject meets it again.
    outbound->byType.emplace("direct", object({{"type", str}, {"tag", str}}));
    outbound->byType.emplace("vless", object({{"type", str},
                                              {"tag", str},
                                              {"server", str},
                                              {"server_port", num},
                                              {"uuid", str},
                                              {"flow", str},
                                              {"detour", str},
                                              {"tls", tls}}));
    // `server_port` is a single number, while `server_ports` is text, one string or a list of
    // them.
    outbound->byType.emplace("hysteria2", object({{"type", str},
                                                  {"tag", str},
                                                  {"server", str},
                                                  {"server_port", num},
                                                  {"server_ports", strs},
                                                  {"hop_interval", str},
                                                  {"password", str},
                                                  {"up_mbps", num},
                                                  {"down_mbps", num},
                                                  {"initial_packet_size", num},
                                                  {"disable_path_mtu_discovery", flag},
                                                  {"disable_chrome_parrot", flag},
                                                  {"obfs", object({{"type", str}, {"password", str}})},
                                                  {"detour", str},
                                                  {"tls", tls}}));

    // Conditions, actions and their options share one flat set, so which of them fit together is
    // not checked. Kept non-const because the next statement adds a field to it.
    Node *routeRule = object({{"action", str},
                              {"timeout", str},
                              {"protocol", strs},
                              {"type", str},
                              {"mode", str},
                              {"port", nums},
                              {"ip_is_private", flag},
                              {"outbound", str},
                              {"ip_version", num},
                              {"domain_suffix", strs},
                              {"domain_keyword", strs},
                              {"process_name", strs},
                              {"rule_set", strs}});
    // The node has to exist before it can be its own descendant. This makes the graph a cycle, yet
    // check still ends, as it goes only as deep as the document does.
    routeRule->fields.emplace("rules", listOf(routeRule)); // a logical rule nests plain rules
    const Node *ruleSet = object({{"type", str}, {"tag", str}, {"format", str}, {"path", str}});
    const Node *route = object({{"rules", listOf(routeRule)},
                                {"final", str},
                                {"auto_detect_interface", flag},
                                {"default_domain_resolver", str},
                                {"default_mark", num},
                                {"rule_set", listOf(ruleSet)}});

    const Node *experimental =
        object({{"clash_api", object({{"external_controller", str}, {"secret", str}})}});

    // The sections allowed at the top of the document; any other key there is an unknown field.
    m_root = object({{"log", log},
                     {"dns", dns},
                     {"inbounds", listOf(inbound)},
                     {"outbounds", listOf(outbound)},
                     {"route", route},
                     {"experimental", experimental}});
}

// Null does not get this far, since check lets it pass before a message is built; what remains at
// the end is an object.
const char *jsonKindName(const json &value)
{
    if (value.is_string())
        return "string";
    if (value.is_number())
        return "number";
    if (value.is_boolean())
        return "bool";
    if (value.is_array())
        return "array";
    return "object";
}

const char *wantedName(Kind kind)
{
    switch (kind) {
    case Kind::Object:
        return "object";
    case Kind::List:
        return "list";
    case Kind::String:
        return "string";
    case Kind::UInt:
        return "unsigned integer";
    case Kind::Bool:
        return "bool";
    // Prefixes are described as plain strings because this text is about the JSON type; a
    // malformed address is reported by checkPrefixes.
    case Kind::Strings:
    case Kind::Prefixes:
        return "string or list of strings";
    case Kind::UInts:
        return "unsigned integer or list of them";
    }
    return "value";
}

// The ending of a message: path "dns" gives " (in dns)", and an empty path adds nothing.
std::string where(const std::string &path)
{
    return path.empty() ? std::string() : " (in " + path + ")";
}

// Together with the list index added in check this gives paths such as "outbounds[0].tls.alpn".
std::string joined(const std::string &path, const std::string &key)
{
    return path.empty() ? key : path + "." + key;
}

// Declared ahead because checkObject and check call each other.
std::optional<std::string> check(const json &value, const Node &node, const std::string &path);

std::optional<std::string> checkObject(const json &value, const Node &node, const std::string &path)
{
    const Node *shape = &node;
    // The type is settled before any key is looked at, as it decides which keys are allowed. The
    // message speaks of outbounds because they are the only nodes with variants; another such node
    // would need its own wording.
    if (!node.byType.empty()) {
        const auto type = value.find("type");
        const std::string name = type != value.end() && type->is_string() ? type->get<std::string>() : "";
        const auto variant = node.byType.find(name);
        if (variant == node.byType.end())
            return "unknown outbound type: \"" + name + "\"" + where(path);
        shape = variant->second;
    }
    // Members are visited in the document's order and the first fault ends the walk, so one
    // message comes back even if several keys are wrong.
    for (const auto &[key, member] : value.items()) {
        const auto field = shape->fields.find(key);
        if (field == shape->fields.end())
            return "json: unknown field \"" + key + "\"" + where(path);
        if (auto fault = check(member, *field->second, joined(path, key)))
            return fault;
    }
    return std::nullopt;
}

// For objects and lists only the outer value is judged, and their contents are left to check. The
// plural kinds are looked through to the last item here.
bool isKind(const json &value, Kind kind)
{
    switch (kind) {
    case Kind::Object:
        return value.is_object();
    case Kind::List:
        return value.is_array();
    case Kind::String:
        return value.is_string();
    case Kind::UInt:
        // The JSON parser stores 443 as unsigned, -1 as signed and 443.0 as a float, so only the
        // first passes. A value assigned from a C++ int is held as signed and fails even when
        // positive.
        return value.is_number_unsigned();
    case Kind::Bool:
        return value.is_boolean();
    case Kind::Strings:
    case Kind::Prefixes:
    case Kind::UInts: {
        const auto one = [kind](const json &item) {
            return kind == Kind::UInts ? item.is_number_unsigned() : item.is_string();
        };
        // A lone value and a list of values are equally good. An empty list passes, as it has no
        // item to fail.
        if (!value.is_array())
            return one(value);
        for (const json &item : value)
            if (!one(item))
                return false;
        return true;
    }
    }
    return false;
}

// Runs only after isKind has found strings throughout; on anything else the get below would throw.
std::optional<std::string> checkPrefixes(const json &value, const std::string &path)
{
    // A lone string is wrapped in a list so that one loop serves both forms.
    const json list = value.is_array() ? value : json::array({value});
    for (const json &item : list)
        if (auto fault = prefixFault(item.get<std::string>()))
            return path + ": " + *fault;
    return std::nullopt;
}

std::optional<std::string> check(const json &value, const Node &node, const std::string &path)
{
    // Null counts as a field left out, whatever its kind, and has to be let through before isKind
    // would refuse it. A null inside a list of strings is still a fault, because isKind judges
    // those items itself.
    if (value.is_null())
        return std::nullopt;
    // Text in place of a number reads "json: cannot unmarshal string into inbounds[0].mtu of type
    // unsigned integer".
    if (!isKind(value, node.kind))
        return std::string("json: cannot unmarshal ") + jsonKindName(value) + " into " +
               (path.empty() ? "the document" : path) + " of type " + wantedName(node.kind);
    // The kind is proved by now, so the functions below can treat the value as an object, as
    // strings or as a list without asking again.
    if (node.kind == Kind::Object)
        return checkObject(value, node, path);
    if (node.kind == Kind::Prefixes)
        return checkPrefixes(value, path);
    if (node.kind == Kind::List) {
        // Items are numbered from 0 in the path, so the second outbound is "outbounds[1]".
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto fault = check(value[i], *node.element, path + "[" + std::to_string(i) + "]"))
                return fault;
    }
    // The remaining kinds were fully judged by isKind, so reaching this point means no fault.
    return std::nullopt;
}

} // namespace

// The schema is built anew for each call and dropped at the end. The fault is a string of its own,
// so nothing returned refers to the nodes.
std::optional<std::string> findSchemaFault(const json &document)
{
    const Schema schema;
    return check(document, schema.root(), "");
}

} // namespace zarn::coredoc
