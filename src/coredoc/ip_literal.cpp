/*
 * Turns address text into bytes in network order and explains why a prefix is malformed. Both
 * parsers cut the text with one splitter that keeps empty pieces, so stray separators surface as
 * empty groups and are refused. The IPv6 path reads the text on each side of "::" into 16-bit
 * words, fills the gap with zeros and hands a dotted tail to the IPv4 parser. The prefix check
 * reuses both parsers for the part before the slash, then judges the length itself. No state is
 * kept between calls.
 */
#include "coredoc/ip_literal.h"

#include <charconv>
#include <string>
#include <vector>

namespace zarn::coredoc {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is not a hex digit, so callers must test the sign before casting
// to unsigned.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One group of up to four hex digits.
std::optional<std::uint16_t> hexGroup(std::string_view text)
{
    // Four digits at most keep the value within 0xffff, so the narrowing cast below loses nothing.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint16_t>(value);
}

// N separators give N + 1 parts, empty ones included: "1..2" split at '.' gives "1", "" and "2".
// The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// The groups of one side of "::" as 16-bit words; a dotted IPv4 tail counts as two words and is
// allowed only as the last group of the address.
std::optional<std::vector<std::uint16_t>> words(std::string_view side, bool mayEndInIPv4)
{
    std::vector<std::uint16_t> out;
    // An empty side is valid and holds no words, as on the left of "::1".
    if (side.empty())
        return out;
    const std::vector<std::string_view> groups = split(side, ':');
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const bool last = i + 1 == groups.size();
        // A dotted group anywhere else falls through to hexGroup, which refuses the '.'.
        if (last && mayEndInIPv4 && groups[i].find('.') != std::string_view::npos) {
            const auto v4 = parseIPv4(groups[i]);
            if (!v4)
                return std::nullopt;
            out.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
            out.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
            continue;
        }
        const auto group = hexGroup(groups[i]);
        if (!group)
            return std::nullopt;
        out.push_back(*group);
    }
    return out;
}

} // namespace

std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text)
{
    const std::vector<std::string_view> parts = split(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<std::uint8_t, 4> address{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string_view part = parts[i];
        // The three-character cap also bounds the sum below at 999, so it cannot overflow before
        // the 255 check.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (!isDigit(c))
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255)
            return std::nullopt;
        address[i] = static_cast<std::uint8_t>(value);
    }
    return address;
}

std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text)
{
    if (text.empty() || text.find('%') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::uint16_t> all;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        const auto whole = words(text, true);
        if (!whole || whole->size() != 8)
            return std::nullopt;
        all = *whole;
    } else {
        const std::string_view left = text.substr(0, gap);
        const std::string_view right = text.substr(gap + 2);
        if (right.find("::") != std::string_view::npos)
            return std::nullopt;
        // The left side may not end in IPv4, because the gap still follows it.
        const auto head = words(left, false);
        const auto tail = words(right, true);
        // "::" stands for at least one group of zeros.
        if (!head || !tail || head->size() + tail->size() > 7)
            return std::nullopt;
        all = *head;
        // For "fd00::1" the one head word grows to seven, and the tail word makes eight. The limit
        // of 7 above guarantees that this resize only ever adds zeros and never cuts the head.
        all.resize(8 - tail->size(), 0);
        all.insert(all.end(), tail->begin(), tail->end());
    }
    std::array<std::uint8_t, 16> address{};
    for (std::size_t i = 0; i < 8; ++i) {
        address[2 * i] = static_cast<std::uint8_t>(all[i] >> 8);
        address[2 * i + 1] = static_cast<std::uint8_t>(all[i] & 0xff);
    }
    return address;
}

std::optional<std::string> prefixFault(std::string_view text)
{
    const std::string head = "netip.ParsePrefix(\"" + std::string(text) + "\"): ";
    // With several slashes the last one counts; an earlier one stays in the address part and fails
    // there.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return head + "no '/'";
    const std::string_view address = text.substr(0, slash);
    const std::string_view bits = text.substr(slash + 1);
    const bool v6 = address.find(':') != std::string_view::npos;
    if (v6 ? !parseIPv6(address) : !parseIPv4(address))
        return head + "ParseAddr(\"" + std::string(address) + "\"): unable to parse IP";
    // Checked before std::from_chars, which accepts a minus sign: "-1" would otherwise pass the
    // upper limit below.
    bool digits = !bits.empty();
    for (const char c : bits)
        digits = digits && isDigit(c);
    if (!digits || (bits.size() > 1 && bits[0] == '0'))
        return head + "bad bits after slash: \"" + std::string(bits) + "\"";
    int length = 0;
    const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
    // A number too large for int sets `ec` and is reported as out of range too.
    if (ec != std::errc() || end != bits.data() + bits.size() || length > (v6 ? 128 : 32))
        return head + "prefix length out of range";
    return std::nullopt;
}

} // namespace zarn::coredoc
