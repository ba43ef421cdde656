/*
 * Reads the test switches from ZARN_STUB_* variables into a StubBehaviour and answers questions
 * about single relays from it. A variable that is not set leaves its default in place, and the
 * first malformed one ends the reading with an error that quotes its name and text. Relays are
 * stored as the text the user wrote, so the queries build the same "host:port" spelling and also
 * try the host alone.
 */
#include "stub_behaviour.h"

#include <charconv>

namespace zarn::corestub {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text; blank text gives an
// empty view.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Accepts a whole non-negative number: " 20 " gives 20, while "", "-5", "5ms" and a number too
// large for long long give nothing. Trimming comes first because from_chars does not skip blanks.
std::optional<long long> parseCount(std::string_view text)
{
    text = trimmed(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Blank items are skipped, so "a, ,b," visits a and b. For the last item find gives npos, and
// substr then takes all that remains.
template <typename Visit> void forEachItem(std::string_view list, Visit visit)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = trimmed(list.substr(0, comma));
        if (!item.empty())
            visit(item);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

// The same relay may be named by its host alone or by host and port (several loopback relays
// differ only by port).
std::string hostAndPort(std::string_view host, int port)
{
    // An IPv6 host gets brackets only when joined with a port: "::1" and 443 become "[::1]:443".
    // Named by its host alone, the same relay is matched as "::1", without brackets.
    const bool ipv6 = host.find(':') != std::string_view::npos;
    std::string key = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    return key + ":" + std::to_string(port);
}

} // namespace

bool StubBehaviour::isUnreachable(std::string_view host, int port) const
{
    return unreachable.contains(hostAndPort(host, port)) || unreachable.contains(host);
}

bool StubBehaviour::isSilent(std::string_view host, int port) const
{
    return silent.contains(hostAndPort(host, port)) || silent.contains(host);
}

// The entry with a port wins over the one for the whole host. With "relay=50,relay:444=200", port
// 444 costs 200 ms and the other ports of relay cost 50 ms.
std::chrono::milliseconds StubBehaviour::delayOf(std::string_view host, int port) const
{
    if (const auto exact = relayDelay.find(hostAndPort(host, port)); exact != relayDelay.end())
        return exact->second;
    if (const auto byHost = relayDelay.find(host); byHost != relayDelay.end())
        return byHost->second;
    return std::chrono::milliseconds{0};
}

std::optional<StubBehaviour> readStubBehaviour(const EnvironmentLookup &lookup, std::string &error)
{
    StubBehaviour behaviour;
    const auto bad = [&error](const char *name, std::string_view value) {
        error = std::string("malformed ") + name + "=\"" + std::string(value) + "\"";
        return std::nullopt;
    };

    if (const char *phrase = lookup("ZARN_STUB_FAIL"))
        behaviour.failPhrase = phrase;

    if (const char *text = lookup("ZARN_STUB_EXIT_AFTER_MS")) {
        const auto ms = parseCount(text);
        if (!ms)
            return bad("ZARN_STUB_EXIT_AFTER_MS", text);
        behaviour.exitAfter = std::chrono::milliseconds{*ms};
    }

    if (const char *text = lookup("ZARN_STUB_IGNORE_SIGTERM")) {
        const std::string_view flag = trimmed(text);
        // After trimming only "0" and "1" pass, so a variable that is set but empty is malformed
        // here. The relay lists below treat an empty value as no entries.
        if (flag != "0" && flag != "1")
            return bad("ZARN_STUB_IGNORE_SIGTERM", text);
        behaviour.ignoreSigterm = flag == "1";
    }

    if (const char *text = lookup("ZARN_STUB_STALL")) {
        const std::string_view flag = trimmed(text);
        if (flag != "0" && flag != "1")
            return bad("ZARN_STUB_STALL", text);
        behaviour.stallController = flag == "1";
    }

    if (const char *text = lookup("ZARN_STUB_START_DELAY_MS")) {
        const auto ms = parseCount(text);
        if (!ms)
            return bad("ZARN_STUB_START_DELAY_MS", text);
        behaviour.startDelay = std::chrono::milliseconds{*ms};
    }

    if (const char *text = lookup("ZARN_STUB_UNREACHABLE"))
        forEachItem(text, [&](std::string_view relay) { behaviour.unreachable.emplace(relay); });

    if (const char *text = lookup("ZARN_STUB_SILENT"))
        forEachItem(text, [&](std::string_view relay) { behaviour.silent.emplace(relay); });

    if (const char *text = lookup("ZARN_STUB_DELAY_MS")) {
        // A return inside the visitor ends only that item, so the failure is carried out in this
        // flag. The remaining items are still read, but the result is then dropped.
        bool wellFormed = true;
        forEachItem(text, [&](std::string_view item) {
            // Split at the last '=' so that a bracketed IPv6 relay stays whole.
            const auto equals = item.rfind('=');
            const auto ms =
                equals == std::string_view::npos ? std::nullopt : parseCount(item.substr(equals + 1));
            const std::string_view relay =
                equals == std::string_view::npos ? "" : trimmed(item.substr(0, equals));
            if (!ms || relay.empty()) {
                wellFormed = false;
                return;
            }
            // A relay listed twice keeps its last delay: "a=5,a=9" gives 9 ms.
            behaviour.relayDelay[std::string(relay)] = std::chrono::milliseconds{*ms};
        });
        if (!wellFormed)
            return bad("ZARN_STUB_DELAY_MS", text);
    }

    if (const char *text = lookup("ZARN_STUB_TRAFFIC")) {
        const std::string_view figures = text;
        // Upload comes first: "100:200" means 100 up and 200 down. Splitting at the first colon
        // leaves "2:3" as the second part of "1:2:3", which parseCount refuses.
        const auto colon = figures.find(':');
        const auto up = colon == std::string_view::npos ? std::nullopt : parseCount(figures.substr(0, colon));
        const auto down =
            colon == std::string_view::npos ? std::nullopt : parseCount(figures.substr(colon + 1));
        if (!up || !down)
            return bad("ZARN_STUB_TRAFFIC", text);
        behaviour.traffic = TrafficFigures{*up, *down};
    }

    return behaviour;
}

} // namespace zarn::corestub
