#include "coredoc/strict_json.h"

#include <set>
#include <vector>

namespace zarn::coredoc {
namespace {

using Json = nlohmann::ordered_json;

// Thrown from the parser's callback: it ends the parse at the first fault instead of reading on.
struct Refused {
    std::string why;
};

} // namespace

StrictJson parseStrictJson(std::string_view text, int maxDepth)
{
    std::vector<std::set<std::string, std::less<>>> keys; // one set per object being read
    const Json::parser_callback_t check = [&](int depth, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            // `depth` is the parent's: the container starting here is one deeper.
            if (depth + 1 > maxDepth)
                throw Refused{"the document nests deeper than " + std::to_string(maxDepth) + " levels"};
            if (event == Json::parse_event_t::object_start)
                keys.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            keys.pop_back();
            break;
        case Json::parse_event_t::key: {
            std::string key = parsed.get<std::string>();
            if (keys.empty() || !keys.back().insert(key).second)
                throw Refused{"the key \"" + key + "\" appears twice in one object"};
            break;
        }
        default:
            break;
        }
        return true;
    };
    StrictJson result;
    try {
        result.value = Json::parse(text.begin(), text.end(), check, false);
    } catch (const Refused &refused) {
        result.fault = refused.why;
        return result;
    }
    if (result.value.is_discarded())
        result.fault = "the document is not JSON";
    return result;
}

} // namespace zarn::coredoc
