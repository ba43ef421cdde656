// The value type carried by the channels: what the standard codec can encode.
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zarn::channel {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// One of: null, bool, 32-bit integer, 64-bit integer, double, UTF-8 string, byte list, list, map.
//
// Values are compared by type first (in the order above), then by content, so any value can be a map
// key. The order is total: doubles follow IEEE-754 totalOrder (-NaN < -inf < ... < -0.0 < +0.0 < ...
// < +inf < +NaN), which makes NaN equal to itself and -0.0 differ from +0.0. An int32 and an int64 of
// the same number are different values, as they are on the wire.
class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                                 std::vector<std::uint8_t>, EncodableList, EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool value) : m_value(value) {}
    EncodableValue(double value) : m_value(value) {}
    EncodableValue(std::string value) : m_value(std::move(value)) {}
    EncodableValue(std::string_view value) : m_value(std::string(value)) {}
    // Without this a string literal would pick the bool constructor.
    EncodableValue(const char *value) : m_value(std::string(value)) {}
    EncodableValue(std::vector<std::uint8_t> value) : m_value(std::move(value)) {}
    EncodableValue(EncodableList value) : m_value(std::move(value)) {}
    EncodableValue(EncodableMap value) : m_value(std::move(value)) {}

    // Signed integers keep their width: up to 32 bits become int32, wider ones int64. Unsigned
    // integers are refused so that a size_t cannot silently change sign.
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) EncodableValue(T value)
    {
        if constexpr (sizeof(T) <= sizeof(std::int32_t))
            m_value = static_cast<std::int32_t>(value);
        else
            m_value = static_cast<std::int64_t>(value);
    }
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) EncodableValue(T)
    = delete;
    // Any other pointer would otherwise turn into a bool.
    template <typename T>
    requires(!std::same_as<std::remove_cv_t<T>, char>) EncodableValue(T *)
    = delete;

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }

    // Pointer to the held value when it has that type, else nullptr.
    template <typename T> const T *getIf() const { return std::get_if<T>(&m_value); }
    template <typename T> T *getIf() { return std::get_if<T>(&m_value); }

    const bool *asBool() const { return getIf<bool>(); }
    const std::int32_t *asInt32() const { return getIf<std::int32_t>(); }
    const std::int64_t *asInt64() const { return getIf<std::int64_t>(); }
    const double *asDouble() const { return getIf<double>(); }
    const std::string *asString() const { return getIf<std::string>(); }
    const std::vector<std::uint8_t> *asBytes() const { return getIf<std::vector<std::uint8_t>>(); }
    const EncodableList *asList() const { return getIf<EncodableList>(); }
    const EncodableMap *asMap() const { return getIf<EncodableMap>(); }

    // The number when the value is an integer of either width.
    std::optional<std::int64_t> asInteger() const;

    // In a map: the value stored under key, or nullptr (also when this is not a map).
    const EncodableValue *find(const EncodableValue &key) const;

    const Variant &variant() const { return m_value; }

    friend bool operator==(const EncodableValue &a, const EncodableValue &b);
    friend std::strong_ordering operator<=>(const EncodableValue &a, const EncodableValue &b);

private:
    Variant m_value;
};

} // namespace zarn::channel
