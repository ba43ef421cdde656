/*
 * Turns fields of a request body into checked strings and builds the answers and errors that the
 * account flows share. The string readers all look a key up through member, so a JSON null counts
 * as an absent key for each of them, and what they refuse is thrown as a 400 made by invalidInput.
 * Nothing here keeps state or takes a lock; withinMinuteLimit edits the caller's own list.
 */
#include "account_fields.h"

#include <algorithm>
#include <cctype>

namespace zarn::devbackend::fields {

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::size_t codePoints(const std::string &utf8)
{
    // Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 only continuation bytes
    // have: "é" is two bytes but counts once.
    return static_cast<std::size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// Cuts to at most `limit` code points without splitting one.
std::string cutCodePoints(const std::string &utf8, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
            // The cut falls on the first byte of the character after the limit. "aéb" with limit 2
            // stops at index 3 and returns "aé", three bytes.
            if (seen == limit)
                return utf8.substr(0, i);
            ++seen;
        }
    }
    return utf8;
}

HttpError invalidInput(const std::string &message)
{
    return HttpError(400, "invalid_input", message);
}

const Json *member(const Json &body, const char *key)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::string requiredString(const Json &body, const char *key, const std::string &message)
{
    const Json *value = member(body, key);
    // A string of blanks passes, so a caller that trims the result has to handle an empty one
    // itself.
    if (!value || !value->is_string() || value->get_ref<const std::string &>().empty())
        throw invalidInput(message);
    return value->get<std::string>();
}

std::optional<std::string> optionalString(const Json &body, const char *key)
{
    const Json *value = member(body, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw invalidInput(std::string("\"") + key + "\" must be text.");
    return value->get<std::string>();
}

std::optional<std::string> deviceKeyOf(const Json &body)
{
    std::optional<std::string> key = optionalString(body, "deviceKey");
    // An empty or overlong key counts as no key and does not fail the request; a key that is not
    // text still throws in optionalString.
    if (key && (key->empty() || key->size() > kMaxDeviceKey))
        return std::nullopt;
    return key;
}

bool isValidUsername(const std::string &name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    // "@" is refused, so an accepted name is never read as an e-mail by findUserByIdentifier.
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string formatAnonId(const std::string &raw)
{
    // Expects 16 characters without dashes: "0123456789ABCDEF" becomes "ZARN-0123-4567-89AB-CDEF".
    return "ZARN-" + raw.substr(0, 4) + "-" + raw.substr(4, 4) + "-" + raw.substr(8, 4) + "-" +
           raw.substr(12, 4);
}

HttpError lockedError(std::int64_t untilMs, std::int64_t nowMs)
{
    // Rounds up to whole minutes and shows at least one: 61,000 ms left gives 120,999 / 60,000 =
    // 2.
    const std::int64_t minutes = std::max<std::int64_t>(1, (untilMs - nowMs + kMinute - 1) / kMinute);
    return HttpError(423, "locked",
                     "Too many attempts. Try again in " + std::to_string(minutes) +
                         (minutes == 1 ? " minute." : " minutes."));
}

// Drops the entries older than a minute and tells whether `limit` are still left.
bool withinMinuteLimit(std::deque<std::int64_t> &times, std::int64_t nowMs, int limit)
{
    // Relies on the times being in ascending order, oldest first. The current request is not
    // recorded here; the caller appends it if it counts.
    while (!times.empty() && times.front() <= nowMs - kMinute)
        times.pop_front();
    return static_cast<int>(times.size()) < limit;
}

Json deviceJson(const Device &device)
{
    return {{"id", device.id},
            {"platform", device.platform},
            {"name", device.name},
            {"lastSeen", device.lastSeenMs}};
}

Json ok()
{
    return {{"ok", true}};
}

} // namespace zarn::devbackend::fields
