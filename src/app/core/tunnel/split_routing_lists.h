#pragma once

#include <span>
#include <string_view>

namespace zarn::split_routing {

// Google services and update downloads served inside mainland China: through the relay, remote DNS.
std::span<const std::string_view> proxiedDomainSuffixes();
// Mainland-China domains: direct, local DNS.
std::span<const std::string_view> directDomainSuffixes();
// Brand words of the same services: direct, local DNS.
std::span<const std::string_view> directDomainKeywords();
// Desktop programs of those services: direct.
std::span<const std::string_view> directProcessNames();

} // namespace zarn::split_routing
