/*
 * Turns a catalogue of servers into the flat rows of a list. buildLocationRows runs the whole
 * path: filterAndSort keeps and orders the matching servers, groupLocations gathers them under
 * headings, and the groups are then flattened into rows. Groups only point into the sorted vector,
 * which must outlive them, while rows hold copies and depend on neither.
 */
#include "app/features/locations/location_list.h"

#include <QSet>

#include <algorithm>

namespace zarn {

namespace {

// Unmeasured servers sort as if they took this long.
constexpr int kUnmeasuredSortKey = 1 << 30;

// Zero and negative pings both count as unmeasured and share one key, far above a real latency.
int sortKey(const ServerNode &server)
{
    return server.pingMs <= 0 ? kUnmeasuredSortKey : server.pingMs;
}

std::string asciiLower(std::string text)
{
    // The character is taken as unsigned because std::tolower is undefined for negative values.
    // Bytes from 0x80 up pass unchanged, which leaves multi-byte UTF-8 text intact.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return text;
}

} // namespace

bool passesFilter(const ServerNode &server, LocationFilter filter)
{
    switch (filter) {
    case LocationFilter::all:
        return true;
    case LocationFilter::lowLatency:
        // The upper bound is exclusive: 179 ms can pass, 180 ms cannot. The lower bound keeps out
        // servers without a measurement.
        return server.pingMs >= kMinMeasuredPingMs && server.pingMs < 180;
    case LocationFilter::streaming:
        return server.tags.contains(ServerTag::streaming);
    case LocationFilter::premium:
        return server.tags.contains(ServerTag::premium);
    case LocationFilter::gaming:
        return server.tags.contains(ServerTag::gaming);
    }
    return true;
}

SearchText searchTextOf(const ServerNode &server)
{
    return {QString::fromStdString(server.name).toLower(), QString::fromStdString(server.cc).toLower()};
}

std::vector<SearchText> searchTextsOf(const std::vector<ServerNode> &servers)
{
    std::vector<SearchText> texts;
    texts.reserve(servers.size());
    for (const ServerNode &server : servers)
        texts.push_back(searchTextOf(server));
    return texts;
}

// The query must already be in lower case, as the stored texts are: "DE" would not be found in
// "de". An empty query matches every server.
bool matchesQuery(const SearchText &text, const QString &lowerQuery)
{
    return lowerQuery.isEmpty() || text.name.contains(lowerQuery) || text.cc.contains(lowerQuery);
}

bool matchesQuery(const ServerNode &server, const QString &lowerQuery)
{
    return lowerQuery.isEmpty() || matchesQuery(searchTextOf(server), lowerQuery);
}

std::vector<ServerNode> filterAndSort(const std::vector<ServerNode> &servers, const QString &query,
                                      LocationFilter filter, const std::vector<SearchText> *texts)
{
    const QString lowerQuery = query.toLower();
    std::vector<ServerNode> kept;
    kept.reserve(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ServerNode &server = servers[i];
        if (!passesFilter(server, filter))
            continue;
        // Prepared texts are used only when there is one for each server; otherwise each server is
        // converted here. Only the count is checked, so the caller must keep the texts in the same
        // order as the servers.
        const bool match = texts && texts->size() == servers.size() ? matchesQuery((*texts)[i], lowerQuery)
                                                                    : matchesQuery(server, lowerQuery);
        if (match)
            kept.push_back(server);
    }
    // Stability keeps servers with equal keys in their incoming order. Pings of 0, 90, -1 and 40
    // come out as 40, 90, 0, -1.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ServerNode &a, const ServerNode &b) { return sortKey(a) < sortKey(b); });
    return kept;
}

QString regionLabel(const L &l, const std::string &region)
{
    const std::string lower = asciiLower(region);
    if (lower == "asia")
        return l.regionAsia();
    if (lower == "americas" || lower == "america")
        return l.regionAmericas();
    if (lower == "europe")
        return l.regionEurope();
    return QString::fromStdString(region);
}

std::vector<LocationGroup> groupLocations(const std::vector<ServerNode> &sorted, const QStringList &favourites,
                                          const L &l)
{
    const QSet<QString> saved(favourites.begin(), favourites.end());
    LocationGroup savedGroup{l.savedRoutes(), {}};
    std::vector<LocationGroup> regions;
    for (const ServerNode &server : sorted) {
        if (saved.contains(QString::fromStdString(server.id)))
            savedGroup.servers.push_back(&server);
        const QString label = regionLabel(l, server.region);
        // Groups are matched by the displayed label, not the raw region, so "America" and
        // "AMERICAS" land under one heading.
        auto group = std::find_if(regions.begin(), regions.end(),
                                  [&](const LocationGroup &g) { return g.label == label; });
        if (group == regions.end()) {
            regions.push_back(LocationGroup{label, {}});
            // push_back may move the vector's storage, which makes the old iterator invalid, so it
            // is taken again from the end.
            group = regions.end() - 1;
        }
        // The pointer refers to an element of the caller's vector, which must not be changed or
        // destroyed while the groups are in use.
        group->servers.push_back(&server);
    }
    std::vector<LocationGroup> groups;
    groups.reserve(regions.size() + 1);
    if (!savedGroup.servers.empty())
        groups.push_back(std::move(savedGroup));
    for (LocationGroup &group : regions)
        groups.push_back(std::move(group));
    return groups;
}

std::vector<LocationRow> buildLocationRows(const std::vector<ServerNode> &servers, const QString &query,
                                           LocationFilter filter, const QStringList &favourites, const L &l,
                                           const std::vector<SearchText> *texts)
{
    const std::vector<ServerNode> sorted = filterAndSort(servers, query, filter, texts);
    std::vector<LocationRow> rows;
    if (sorted.empty())
        return rows;
    const std::vector<LocationGroup> groups = groupLocations(sorted, favourites, l);
    // Room for the fastest card and one heading per group; the servers are added below. Five
    // servers in two regions, one of them a favourite, need at most 1 + 3 + 6 = 10 rows.
    std::size_t total = 1 + groups.size();
    for (const LocationGroup &group : groups)
        total += group.servers.size();
    rows.reserve(total);
    // The early return above guarantees a first element here. It is the lowest latency, or the
    // first server in catalogue order when none has been measured.
    if (filter == LocationFilter::all && query.isEmpty())
        rows.push_back(LocationRow{LocationRow::Kind::fastest, sorted.front(), {}, 0});
    for (const LocationGroup &group : groups) {
        rows.push_back(LocationRow{LocationRow::Kind::header, {}, group.label, static_cast<int>(group.servers.size())});
        for (const ServerNode *server : group.servers)
            rows.push_back(LocationRow{LocationRow::Kind::server, *server, {}, 0});
    }
    return rows;
}

} // namespace zarn
