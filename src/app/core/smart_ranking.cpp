/*
 * Scores servers by latency and failures, then sorts a copy of the list by that score and may move
 * one preferred server to the front.
 */
#include "app/core/smart_ranking.h"

#include <algorithm>

namespace zarn {

double smartScore(const ServerNode &server)
{
    if (server.pingMs < 1)
        return kUnmeasuredScore;
    // At least one sample avoids a division by zero, and the clamp keeps the penalty between 0 and
    // 400.
    const int samples = std::max(server.samples, 1);
    const int failed = std::clamp(server.failed, 0, samples);
    // Each failed attempt out of three costs about 133 ms; failing all of them, 400 ms.
    return server.pingMs + failed * 400.0 / samples;
}

std::vector<ServerNode> rankServersForSmart(const std::vector<ServerNode> &servers)
{
    std::vector<ServerNode> ranked = servers;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ServerNode &a, const ServerNode &b) { return smartScore(a) < smartScore(b); });
    if (ranked.empty() || smartScore(ranked.front()) >= kUnmeasuredScore)
        return ranked;

    const auto preferred = std::find_if(ranked.begin(), ranked.end(), [](const ServerNode &s) {
        return s.id == "hk-hongkong" && smartScore(s) < kUnmeasuredScore;
    });
    // With a best score of 100, a preferred score of 120 is promoted and 140 stays in place.
    if (preferred == ranked.end() || preferred == ranked.begin() ||
        smartScore(*preferred) > 1.3 * smartScore(ranked.front()))
        return ranked;

    // Copied first, because the erase below invalidates the iterator.
    const ServerNode promoted = *preferred;
    std::erase_if(ranked, [&](const ServerNode &s) { return s.id == promoted.id; });
    ranked.insert(ranked.begin(), promoted);
    return ranked;
}

} // namespace zarn
