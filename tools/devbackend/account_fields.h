// What the account flows of the local backend share: reading request bodies, the account ID's
// alphabet, limits of fields, text helpers and the common answers and errors.
#pragma once

#include "http_error.h"
#include "store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::devbackend {

using Json = nlohmann::ordered_json;

// Account IDs use digits and capitals without I, L, O and U, so they read aloud and copy by hand.
inline constexpr std::string_view kAnonAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kAnonLength = 16;
inline constexpr std::size_t kMaxPasswordChars = 200;
inline constexpr std::size_t kMaxDeviceKey = 128;
inline constexpr std::size_t kMaxDeviceName = 64;
inline constexpr std::size_t kMaxPlatform = 32;
inline constexpr std::int64_t kMinute = 60 * 1000;

namespace fields {

std::string trim(const std::string &text);
std::string lower(std::string text);
std::size_t codePoints(const std::string &utf8);
// Cuts to at most `limit` code points without splitting one.
std::string cutCodePoints(const std::string &utf8, std::size_t limit);
HttpError invalidInput(const std::string &message);
const Json *member(const Json &body, const char *key);
std::string requiredString(const Json &body, const char *key, const std::string &message);
std::optional<std::string> optionalString(const Json &body, const char *key);
std::optional<std::string> deviceKeyOf(const Json &body);
bool isValidUsername(const std::string &name);
std::string formatAnonId(const std::string &raw);
HttpError lockedError(std::int64_t untilMs, std::int64_t nowMs);
// Drops the entries older than a minute and tells whether `limit` are still left.
bool withinMinuteLimit(std::deque<std::int64_t> &times, std::int64_t nowMs, int limit);
Json deviceJson(const Device &device);
Json ok();

} // namespace fields
} // namespace zarn::devbackend
