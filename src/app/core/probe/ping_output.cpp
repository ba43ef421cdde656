/*
 * Extracts reply times by scanning the text byte by byte. At each position parsePings tries a
 * field name, then the sign, optional space and a number. Each length helper returns the bytes it
 * matched, or 0 for no match, so the scan moves forward by adding their results. Text that doesn't
 * fit costs one byte of progress, which lets arbitrary input run to its end.
 */
#include "app/core/probe/ping_output.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace zarn {
namespace {

constexpr std::array<std::string_view, 4> kLatinNames{"time", "temps", "zeit", "tiempo"};
constexpr std::string_view kChineseName = "时间";
// Russian, one letter at a time with its capital: case folding byte by byte only covers ASCII.
constexpr std::array<std::array<std::string_view, 2>, 5> kRussianName{{
    {"в", "В"},
    {"р", "Р"},
    {"е", "Е"},
    {"м", "М"},
    {"я", "Я"},
}};

// White space as regular expressions know it: ASCII, no-break spaces, the Unicode space block,
// line separators, the ideographic space and the byte order mark.
constexpr std::array<std::string_view, 19> kWideSpaces{
    "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007",
    "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000", "\uFEFF",
};

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `word` must already be lowercase or it can never match.
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lowerAscii(text[i]) != word[i])
            return false;
    }
    return true;
}

// Length of the field name that starts `text`, or 0.
std::size_t fieldNameLength(std::string_view text)
{
    for (const std::string_view name : kLatinNames) {
        if (startsWithIgnoringAsciiCase(text, name))
            return name.size();
    }
    if (text.starts_with(kChineseName))
        return kChineseName.size();
    // Each letter may be either case on its own, so mixed spellings match too. The length grows by
    // two bytes a letter, to 10 for the whole name.
    std::size_t length = 0;
    for (const auto &letter : kRussianName) {
        const std::string_view rest = text.substr(length);
        if (rest.starts_with(letter[0]))
            length += letter[0].size();
        else if (rest.starts_with(letter[1]))
            length += letter[1].size();
        else
            return 0;
    }
    return length;
}

// The result is in bytes, not characters: a no-break space gives 2, an ideographic space 3.
std::size_t spaceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const char c = text.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        return 1;
    for (const std::string_view space : kWideSpaces) {
        if (text.starts_with(space))
            return space.size();
    }
    return 0;
}

std::size_t digitsLength(std::string_view text)
{
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9')
        ++length;
    return length;
}

} // namespace

std::vector<int> parsePings(std::string_view text)
{
    std::vector<int> pings;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t name = fieldNameLength(text.substr(at));
        std::size_t end = at + name;
        // The bounds test must come before text[end] is read, because a name may be the last thing
        // in the text.
        if (name == 0 || end >= text.size() || (text[end] != '=' && text[end] != '<')) {
            ++at;
            continue;
        }
        ++end;
        while (const std::size_t space = spaceLength(text.substr(end)))
            end += space;
        const std::size_t number = end;
        const std::size_t whole = digitsLength(text.substr(end));
        if (whole == 0) {
            ++at;
            continue;
        }
        end += whole;
        // The dot belongs to the number only when a digit follows. For "0.054" the whole part is 1
        // byte and the fraction adds 4; for "12." the number ends before the dot.
        if (end < text.size() && text[end] == '.') {
            if (const std::size_t fraction = digitsLength(text.substr(end + 1)))
                end += 1 + fraction;
        }
        double value = 0;
        const auto parsed = std::from_chars(text.data() + number, text.data() + end, value);
        // Numbers too large for a latency are not one.
        if (parsed.ec == std::errc()) {
            // Rounding comes before the test, so 0.054 becomes 0 and is dropped while 0.5 becomes
            // 1 and is kept. The upper bound must be checked before the cast, since converting a
            // double outside int's range is undefined.
            const double rounded = std::round(value);
            if (rounded > 0 && rounded <= std::numeric_limits<int>::max())
                pings.push_back(static_cast<int>(rounded));
        }
        // Scanning resumes after the number even when its value was dropped.
        at = end;
    }
    return pings;
}

} // namespace zarn
