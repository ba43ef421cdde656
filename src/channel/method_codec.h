// Envelopes for method calls, their replies and stream events, built on the standard codec.
//
//   method call      the method name as a string value, then the arguments value
//   success reply    byte 0x00, then the result value
//   error reply      byte 0x01, then code (string value), message (string value), details (any value)
//   not implemented  an empty message (zero bytes)
//
// Stream events use the reply envelopes: a success carries one event, an error carries a stream
// error, and an empty message ends the stream.
#pragma once

#include "channel/encodable_value.h"
#include "channel/standard_codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarn::channel {

struct MethodCall {
    std::string method;
    EncodableValue arguments;

    friend bool operator==(const MethodCall &, const MethodCall &) = default;
};

struct MethodReply {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    EncodableValue value;   // Success
    std::string code;       // Error
    std::string message;    // Error
    EncodableValue details; // Error

    static MethodReply success(EncodableValue value = {});
    static MethodReply error(std::string code, std::string message = {}, EncodableValue details = {});
    static MethodReply notImplemented() { return {}; }

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    friend bool operator==(const MethodReply &, const MethodReply &) = default;
};

// Code of the error reply that stands in for a message that could not be decoded.
inline constexpr const char *kDecodeErrorCode = "decode_error";

class StandardMethodCodec {
public:
    static std::vector<std::uint8_t> encodeMethodCall(const MethodCall &call);
    static Decoded<MethodCall> decodeMethodCall(std::span<const std::uint8_t> bytes);

    static std::vector<std::uint8_t> encodeReply(const MethodReply &reply);
    // Never fails: a malformed envelope becomes an error reply with code kDecodeErrorCode.
    static MethodReply decodeReply(std::span<const std::uint8_t> bytes);
};

} // namespace zarn::channel
