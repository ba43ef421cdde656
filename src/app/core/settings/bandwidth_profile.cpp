/*
 * Looks up a speed profile's stored name, label and caps in one constant table. Three of the
 * functions go through rowOf(), which indexes the table by the enum's value, while
 * bandwidthProfileFromString() searches the names for the opposite direction.
 */
#include "app/core/settings/bandwidth_profile.h"

namespace zarn {

namespace {

struct ProfileRow {
    BandwidthProfile profile;
    std::string_view name;
    std::string_view label;
    std::optional<BandwidthCaps> caps;
};

// Rows must stand in the enum's declaration order, because rowOf() indexes without a check: mbps60
// has the value 2 and so gets the third row, 20 up and 60 down.
constexpr std::array<ProfileRow, 6> kRows{{
    {BandwidthProfile::auto_, "auto", "Auto (recommended)", std::nullopt},
    {BandwidthProfile::mbps30, "mbps30", "30 Mbit/s", BandwidthCaps{15, 30}},
    {BandwidthProfile::mbps60, "mbps60", "60 Mbit/s", BandwidthCaps{20, 60}},
    {BandwidthProfile::mbps100, "mbps100", "100 Mbit/s", BandwidthCaps{40, 100}},
    {BandwidthProfile::mbps200, "mbps200", "200 Mbit/s", BandwidthCaps{60, 200}},
    {BandwidthProfile::adaptive, "adaptive", "Adaptive (BBR)", std::nullopt},
}};

const ProfileRow &rowOf(BandwidthProfile profile)
{
    return kRows[static_cast<std::size_t>(profile)];
}

} // namespace

std::string_view toString(BandwidthProfile profile)
{
    return rowOf(profile).name;
}

std::optional<BandwidthProfile> bandwidthProfileFromString(std::string_view name)
{
    for (const ProfileRow &row : kRows) {
        if (row.name == name)
            return row.profile;
    }
    return std::nullopt;
}

std::string_view bandwidthLabel(BandwidthProfile profile)
{
    return rowOf(profile).label;
}

std::optional<BandwidthCaps> bandwidthCaps(BandwidthProfile profile)
{
    return rowOf(profile).caps;
}

} // namespace zarn
