/*
 * Puts relay endpoints in order and picks the two servers of a ghost pair. relayFailoverOrder
 * takes the primaries that udpOrder selects for the mode and weaves in their TCP twins. ghostExit
 * comes before ghostEntry, which needs the chosen exit so as not to return the same server. All
 * results are copies, and no state is kept between calls.
 */
#include "app/core/relay_failover.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zarn {

namespace {

// The unsigned char parameter matters: std::toupper is undefined for negative char values other
// than EOF.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Primary endpoints only, requested server first.
std::vector<RelayServer> udpOrder(const std::vector<RelayServer> &servers, ConnectMode mode, const ServerNode &node)
{
    if (servers.empty())
        return {};

    if (mode == ConnectMode::fixed) {
        const auto found = std::find_if(servers.begin(), servers.end(),
                                        [&](const RelayServer &s) { return s.id == node.id; });
        // An unknown node id falls back to the first server, whose country then decides which
        // others are kept.
        const RelayServer &chosen = found != servers.end() ? *found : servers.front();
        const std::string country = upper(chosen.cc);
        std::vector<RelayServer> first;
        std::vector<RelayServer> rest;
        // Only the chosen server's country stays, compared without regard to case. With A (de), B
        // (fr) and C (DE) and C requested, the result is C, A.
        for (const RelayServer &s : servers) {
            if (upper(s.cc) != country)
                continue;
            (s.id == chosen.id ? first : rest).push_back(s);
        }
        first.insert(first.end(), rest.begin(), rest.end());
        if (first.empty())
            first.push_back(chosen);
        return first;
    }

    // Outside fixed mode no server is filtered out. Two passes move the requested one to the front
    // and keep the rest in list order; an unknown id leaves the list as it was.
    std::vector<RelayServer> ordered;
    ordered.reserve(servers.size());
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(ordered),
                 [&](const RelayServer &s) { return s.id == node.id; });
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(ordered),
                 [&](const RelayServer &s) { return s.id != node.id; });
    return ordered;
}

} // namespace

std::vector<RelayServer> relayFailoverOrder(const std::vector<RelayServer> &servers, ConnectMode mode,
                                            const ServerNode &node)
{
    const std::vector<RelayServer> primary = udpOrder(servers, mode, node);
    if (primary.empty())
        return primary;

    // The first server's twin is placed ahead of the other primaries, the remaining twins after
    // them. For primaries A, B, C where only A and C have twins, the order is A, A's twin, B, C,
    // C's twin.
    std::vector<RelayServer> order;
    order.reserve(primary.size() * 2);
    order.push_back(primary.front());
    if (auto twin = primary.front().tcpTwin())
        order.push_back(std::move(*twin));
    order.insert(order.end(), primary.begin() + 1, primary.end());
    for (auto it = primary.begin() + 1; it != primary.end(); ++it) {
        if (auto twin = it->tcpTwin())
            order.push_back(std::move(*twin));
    }
    return order;
}

RelayServer ghostExit(const std::vector<RelayServer> &candidates, const ServerNode &node)
{
    if (candidates.empty())
        throw std::invalid_argument("ghostExit needs at least one candidate");
    // The requested node wins, then the fixed fallback id, then the first candidate.
    for (std::string_view wanted : {std::string_view(node.id), std::string_view("uk-london")}) {
        const auto it = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const RelayServer &s) { return s.id == wanted; });
        if (it != candidates.end())
            return *it;
    }
    return candidates.front();
}

// The preferred ids are tried in order, skipping the exit: with exit sg-singapore and no in-mumbai
// among the candidates, jp-tokyo is taken if present. Otherwise the first candidate with another
// id serves, and nullopt means there was none.
std::optional<RelayServer> ghostEntry(const std::vector<RelayServer> &candidates, const RelayServer &exit)
{
    for (std::string_view preferred : {"sg-singapore", "in-mumbai", "jp-tokyo"}) {
        if (preferred == exit.id)
            continue;
        const auto it = std::find_if(candidates.begin(), candidates.end(),
                                     [&](const RelayServer &s) { return s.id == preferred; });
        if (it != candidates.end())
            return *it;
    }
    const auto other = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const RelayServer &s) { return s.id != exit.id; });
    if (other != candidates.end())
        return *other;
    return std::nullopt;
}

} // namespace zarn
