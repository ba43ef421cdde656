// Feeds arbitrary bytes to every channel decoder. Whatever decodes must survive a second trip, and
// since every value has exactly one encoding, it must re-encode to the very bytes it came from.
// Encoded bytes are compared rather than values so that the check does not lean on the codec's own
// idea of equality.
#include "channel/method_codec.h"
#include "channel/standard_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using zarn::channel::MethodReply;
using zarn::channel::StandardCodec;
using zarn::channel::StandardMethodCodec;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkValue(std::span<const std::uint8_t> input)
{
    const auto decoded = StandardCodec::decode(input);
    if (!decoded.ok())
        return;
    const std::vector<std::uint8_t> encoded = StandardCodec::encode(*decoded.value);
    check(std::equal(encoded.begin(), encoded.end(), input.begin(), input.end()));
    const auto again = StandardCodec::decode(encoded);
    check(again.ok() && StandardCodec::encode(*again.value) == encoded);
}

void checkCall(std::span<const std::uint8_t> input)
{
    const auto decoded = StandardMethodCodec::decodeMethodCall(input);
    if (!decoded.ok())
        return;
    const std::vector<std::uint8_t> encoded = StandardMethodCodec::encodeMethodCall(*decoded.value);
    check(std::equal(encoded.begin(), encoded.end(), input.begin(), input.end()));
    const auto again = StandardMethodCodec::decodeMethodCall(encoded);
    check(again.ok() && StandardMethodCodec::encodeMethodCall(*again.value) == encoded);
}

void checkReply(std::span<const std::uint8_t> input)
{
    const MethodReply reply = StandardMethodCodec::decodeReply(input);
    const std::vector<std::uint8_t> encoded = StandardMethodCodec::encodeReply(reply);
    // A malformed reply turns into a decode_error reply, which re-encodes to other bytes.
    const bool stoodForGarbage = reply.isError() && reply.code == zarn::channel::kDecodeErrorCode;
    if (!stoodForGarbage)
        check(std::equal(encoded.begin(), encoded.end(), input.begin(), input.end()));
    check(StandardMethodCodec::encodeReply(StandardMethodCodec::decodeReply(encoded)) == encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);
    checkValue(input);
    checkCall(input);
    checkReply(input);
    return 0;
}
