// Address literals read the way the proxy core reads them: an IPv4 address is exactly four decimal
// octets 0-255 without leading zeros, an IPv6 address is RFC 4291 text (with "::" and an optional
// dotted IPv4 tail), and anything else is not an address (a host name, or a fault).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn::coredoc {

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text);
// No zone ("%eth0"): the core's prefixes and routes take none.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text);

// Why `text` is not an address with a prefix length ("10.0.0.1/30", "fd00::1/126"), in the words of
// the core's parser; nothing when it is one.
std::optional<std::string> prefixFault(std::string_view text);

} // namespace zarn::coredoc
