/*
 * Gives the variant value a total order, on which equality, map keys and find() all rest. The
 * comparison looks at the type index first and visits the contents only when both types agree.
 * Lists and maps compare their elements with the same operator, so nested values follow the same
 * rules.
 */
#include "channel/encodable_value.h"

#include <algorithm>
#include <bit>

namespace zarn::channel {

namespace {

// Maps a double onto a signed integer whose order is IEEE-754 totalOrder: negative numbers have their
// magnitude bits flipped so that larger magnitudes sort lower.
std::int64_t totalOrderKey(double value)
{
    const auto bits = std::bit_cast<std::int64_t>(value);
    // The shift by 63 gives all ones for a negative number and zero otherwise; the unsigned shift
    // by 1 then spares the sign bit. So -0.0 becomes -1, just below +0.0, which stays 0.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

struct CompareSameType {
    template <typename T> std::strong_ordering operator()(const T &a, const T &b) const
    {
        if constexpr (std::is_same_v<T, std::monostate>) {
            return std::strong_ordering::equal;
        } else if constexpr (std::is_same_v<T, double>) {
            return totalOrderKey(a) <=> totalOrderKey(b);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
            // Entries are compared in key order, key before value, and a map that is a prefix of
            // the other sorts first.
            return std::lexicographical_compare_three_way(
                a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
                    if (const auto order = x.first <=> y.first; order != 0)
                        return order;
                    return x.second <=> y.second;
                });
        } else if constexpr (std::is_same_v<T, EncodableList> ||
                             std::is_same_v<T, std::vector<std::uint8_t>>) {
            return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
        } else {
            return a <=> b;
        }
    }
    // std::visit needs an overload for each pair of types, even those that cannot occur.
    template <typename T, typename U> std::strong_ordering operator()(const T &, const U &) const
    {
        return std::strong_ordering::equal; // never reached: callers check the type first
    }
};

} // namespace

std::optional<std::int64_t> EncodableValue::asInteger() const
{
    if (const auto *value = asInt32())
        return *value;
    if (const auto *value = asInt64())
        return *value;
    return std::nullopt;
}

const EncodableValue *EncodableValue::find(const EncodableValue &key) const
{
    const auto *map = asMap();
    if (!map)
        return nullptr;
    // The key's type counts too: an int32 1 does not find an entry stored under an int64 1.
    const auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

std::strong_ordering operator<=>(const EncodableValue &a, const EncodableValue &b)
{
    // An int32 5 therefore sorts before an int64 1.
    if (const auto order = a.m_value.index() <=> b.m_value.index(); order != 0)
        return order;
    return std::visit(CompareSameType{}, a.m_value, b.m_value);
}

bool operator==(const EncodableValue &a, const EncodableValue &b)
{
    // Uses the ordering so that equality agrees with map lookup, also for NaN and -0.0.
    return (a <=> b) == 0;
}

} // namespace zarn::channel
