// Readable failure output for channel values in GoogleTest.
#pragma once

#include "channel/encodable_value.h"
#include "channel/method_codec.h"

#include <ostream>
#include <type_traits>

namespace zarn::channel {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// EncodableValue. Lists and maps call it again for their elements, while int32 and double fall
// through to the plain last branch.
inline void PrintTo(const EncodableValue &value, std::ostream *out)
{
    std::visit(
        [out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            // if constexpr discards the branches that do not apply, which matters because *out <<
            // v would not compile for a list or a map. The L suffix separates int64 1 from int32
            // 1, which compare unequal. Byte arrays show only their size, so two of equal length
            // print alike.
            if constexpr (std::is_same_v<T, std::monostate>) {
                *out << "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                *out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                *out << v << "L";
            } else if constexpr (std::is_same_v<T, std::string>) {
                *out << '"' << v << '"';
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                *out << "bytes[" << v.size() << "]";
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                *out << '[';
                // A space follows each element, the last included: {1, 2} prints as [1 2 ].
                for (const auto &element : v) {
                    PrintTo(element, out);
                    *out << ' ';
                }
                *out << ']';
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                *out << '{';
                for (const auto &[key, element] : v) {
                    PrintTo(key, out);
                    *out << ": ";
                    PrintTo(element, out);
                    *out << ' ';
                }
                *out << '}';
            } else {
                *out << v;
            }
        },
        value.variant());
}

inline void PrintTo(const MethodReply &reply, std::ostream *out)
{
    switch (reply.kind) {
    case MethodReply::Kind::Success:
        *out << "success(";
        PrintTo(reply.value, out);
        *out << ')';
        break;
    case MethodReply::Kind::Error:
        *out << "error(" << reply.code << ", " << reply.message << ", ";
        // Details are printed even when null, as in error(c, m, null).
        PrintTo(reply.details, out);
        *out << ')';
        break;
    case MethodReply::Kind::NotImplemented:
        *out << "notImplemented";
        break;
    }
}

} // namespace zarn::channel
