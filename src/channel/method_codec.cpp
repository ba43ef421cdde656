/*
 * Translates method calls and replies to and from bytes, with the standard codec handling each
 * value. The envelope puts values back to back without lengths or counts of its own, so decoding
 * walks one offset through the message and each read starts where the last one ended. A message
 * must be used up exactly: leftover bytes make it malformed. A bad call comes back as a result
 * without a value, while a bad reply becomes an error reply.
 */
#include "channel/method_codec.h"

namespace zarn::channel {

namespace {

constexpr std::uint8_t kSuccessEnvelope = 0x00;
constexpr std::uint8_t kErrorEnvelope = 0x01;

MethodReply decodeFailure(const DecodeError &error)
{
    return MethodReply::error(kDecodeErrorCode, "malformed reply: " + error.describe());
}

// Reads a string value at offset, moving offset past it.
bool readString(std::span<const std::uint8_t> bytes, std::size_t &offset, std::string &out,
                DecodeError &error)
{
    // Kept because decodeNext moves offset: a value of the wrong type is reported where it began,
    // not where it ended.
    const std::size_t start = offset;
    DecodeResult decoded = StandardCodec::decodeNext(bytes, offset);
    if (!decoded.ok()) {
        error = decoded.error;
        return false;
    }
    auto *text = decoded.value->getIf<std::string>();
    if (!text) {
        error = DecodeError{start, "string expected"};
        return false;
    }
    out = std::move(*text);
    return true;
}

// With 12 bytes and offset 9, this fails with offset 9 and the text "3 bytes after the envelope".
bool atEnd(std::span<const std::uint8_t> bytes, std::size_t offset, DecodeError &error)
{
    if (offset == bytes.size())
        return true;
    error = DecodeError{offset, std::to_string(bytes.size() - offset) + " bytes after the envelope"};
    return false;
}

} // namespace

MethodReply MethodReply::success(EncodableValue value)
{
    MethodReply reply;
    reply.kind = Kind::Success;
    reply.value = std::move(value);
    return reply;
}

MethodReply MethodReply::error(std::string code, std::string message, EncodableValue details)
{
    MethodReply reply;
    reply.kind = Kind::Error;
    reply.code = std::move(code);
    reply.message = std::move(message);
    reply.details = std::move(details);
    return reply;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall &call)
{
    std::vector<std::uint8_t> out;
    StandardCodec::encodeTo(out, EncodableValue(call.method));
    StandardCodec::encodeTo(out, call.arguments);
    return out;
}

Decoded<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> bytes)
{
    Decoded<MethodCall> result;
    std::size_t offset = 0;
    // Built apart and moved into result only after the last check, so a failure halfway never
    // exposes a partly filled call.
    MethodCall call;
    if (!readString(bytes, offset, call.method, result.error))
        return result;
    DecodeResult arguments = StandardCodec::decodeNext(bytes, offset);
    if (!arguments.ok()) {
        result.error = arguments.error;
        return result;
    }
    call.arguments = std::move(*arguments.value);
    if (atEnd(bytes, offset, result.error))
        result.value = std::move(call);
    return result;
}

std::vector<std::uint8_t> StandardMethodCodec::encodeReply(const MethodReply &reply)
{
    std::vector<std::uint8_t> out;
    switch (reply.kind) {
    case MethodReply::Kind::Success:
        out.push_back(kSuccessEnvelope);
        StandardCodec::encodeTo(out, reply.value);
        break;
    case MethodReply::Kind::Error:
        out.push_back(kErrorEnvelope);
        StandardCodec::encodeTo(out, EncodableValue(reply.code));
        StandardCodec::encodeTo(out, EncodableValue(reply.message));
        StandardCodec::encodeTo(out, reply.details);
        break;
    case MethodReply::Kind::NotImplemented:
        // No envelope byte is written: the empty message is itself the answer, and decodeReply
        // tests for it first.
        break;
    }
    return out;
}

MethodReply StandardMethodCodec::decodeReply(std::span<const std::uint8_t> bytes)
{
    // Must come before bytes[0] is read, which needs at least one byte.
    if (bytes.empty())
        return MethodReply::notImplemented();
    std::size_t offset = 1;
    DecodeError error;
    if (bytes[0] == kSuccessEnvelope) {
        DecodeResult value = StandardCodec::decodeNext(bytes, offset);
        if (!value.ok())
            return decodeFailure(value.error);
        if (!atEnd(bytes, offset, error))
            return decodeFailure(error);
        return MethodReply::success(std::move(*value.value));
    }
    if (bytes[0] == kErrorEnvelope) {
        std::string code;
        std::string message;
        // The order and the short circuit matter: message starts where code ended, and error keeps
        // the first failure.
        if (!readString(bytes, offset, code, error) || !readString(bytes, offset, message, error))
            return decodeFailure(error);
        DecodeResult details = StandardCodec::decodeNext(bytes, offset);
        if (!details.ok())
            return decodeFailure(details.error);
        if (!atEnd(bytes, offset, error))
            return decodeFailure(error);
        return MethodReply::error(std::move(code), std::move(message), std::move(*details.value));
    }
    // A first byte of 0x02 is reported as "unknown envelope 2" at offset 0, without decoding what
    // follows.
    return decodeFailure(DecodeError{0, "unknown envelope " + std::to_string(bytes[0])});
}

} // namespace zarn::channel
