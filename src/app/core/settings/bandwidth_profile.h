#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace zarn {

// The user's speed profile. `auto_` is the profile named "auto" (the word is taken in C++).
enum class BandwidthProfile { auto_, mbps30, mbps60, mbps100, mbps200, adaptive };

// Every profile in declaration order, as the settings screen lists them.
inline constexpr std::array<BandwidthProfile, 6> kBandwidthProfiles{
    BandwidthProfile::auto_,   BandwidthProfile::mbps30,  BandwidthProfile::mbps60,
    BandwidthProfile::mbps100, BandwidthProfile::mbps200, BandwidthProfile::adaptive};

// The stored name: "auto", "mbps30", …, "adaptive".
std::string_view toString(BandwidthProfile profile);
// The profile of that exact name (case-sensitive); nothing for any other text.
std::optional<BandwidthProfile> bandwidthProfileFromString(std::string_view name);

// What the settings show; the same in every language.
std::string_view bandwidthLabel(BandwidthProfile profile);

// Upload and download caps in Mbit/s given to the tunnel; nothing for the profiles without a cap.
struct BandwidthCaps {
    int upMbps = 0;
    int downMbps = 0;
    bool operator==(const BandwidthCaps &) const = default;
};
std::optional<BandwidthCaps> bandwidthCaps(BandwidthProfile profile);

} // namespace zarn
