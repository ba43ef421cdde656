// What the locations list holds for a query and a filter: the matching servers, fastest first and
// unmeasured ones last, the "fastest" card, and the groups (saved favourites, then regions in the
// order the sorted list meets them).
#pragma once

#include "app/core/vpn_config.h"
#include "app/l10n/message_catalogue.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zarn {

enum class LocationFilter { all = 0, lowLatency = 1, streaming = 2, premium = 3, gaming = 4 };
inline constexpr int kLocationFilterCount = 5;

bool passesFilter(const ServerNode &server, LocationFilter filter);

// What a query is looked for in: the server's name and country code, in lower case.
struct SearchText {
    QString name;
    QString cc;
};
SearchText searchTextOf(const ServerNode &server);
// One for each server, in order: a list that keeps them converts nothing on a keystroke.
std::vector<SearchText> searchTextsOf(const std::vector<ServerNode> &servers);
// Case-insensitive: the query is found in the server's name or in its country code.
bool matchesQuery(const SearchText &text, const QString &lowerQuery);
bool matchesQuery(const ServerNode &server, const QString &lowerQuery);

// The servers that pass, by latency; servers without a measurement come last, in catalogue order.
// `texts`, when given, are searchTextsOf(servers).
std::vector<ServerNode> filterAndSort(const std::vector<ServerNode> &servers, const QString &query,
                                      LocationFilter filter, const std::vector<SearchText> *texts = nullptr);

// A region's heading: the three known regions translated, any other region's own text as it is.
QString regionLabel(const L &l, const std::string &region);

struct LocationGroup {
    QString label;
    std::vector<const ServerNode *> servers; // into the sorted list given to groupLocations
};
// Saved favourites first (when there are any), then one group per region in the order first met.
// A favourite is listed under "Saved" and again under its region.
std::vector<LocationGroup> groupLocations(const std::vector<ServerNode> &sorted, const QStringList &favourites,
                                          const L &l);

// One line of the list.
struct LocationRow {
    enum class Kind { fastest, header, server };
    Kind kind = Kind::server;
    ServerNode server; // fastest, server
    QString label;     // header
    int count = 0;     // header: the group's size

    // Same place in the list: a change of these needs the list laid out again.
    bool sameSlot(const LocationRow &other) const
    {
        return kind == other.kind && server.id == other.server.id && label == other.label && count == other.count;
    }
};

// The whole list: empty when nothing matches (the screen then shows its empty message); the
// fastest card only with "All" and no query.
std::vector<LocationRow> buildLocationRows(const std::vector<ServerNode> &servers, const QString &query,
                                           LocationFilter filter, const QStringList &favourites, const L &l,
                                           const std::vector<SearchText> *texts = nullptr);

} // namespace zarn
