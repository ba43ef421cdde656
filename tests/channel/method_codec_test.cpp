/*
 * Tests how method calls and replies become bytes and are read back. A call is its name followed
 * by its arguments, both in the standard value encoding. A reply opens with 0x00 for success or
 * 0x01 for error, and an empty one means not implemented. Round trips show that nothing is lost,
 * exact byte strings pin the layout, and tables of damaged input check that decoding reports an
 * error.
 */
#include "channel/method_codec.h"

#include "printers.h"

#include <gtest/gtest.h>

namespace zarn::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MethodCodecTest, CallRoundTripsAndHasItsWireForm)
{
    const MethodCall start{"start", EncodableMap{{"config", "{}"}, {"nodeId", "de-1"}, {"city", "Berlin"}}};
    const Decoded<MethodCall> decoded =
        StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(start));
    ASSERT_TRUE(decoded.ok()) << decoded.error.describe();
    EXPECT_EQ(*decoded.value, start);

    // String tag 0x06, length 4, the letters, then 0x00 for the null arguments, which are written
    // out and not left off.
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall(MethodCall{"stop", {}}),
              (Bytes{0x06, 0x04, 's', 't', 'o', 'p', 0x00}));
}

TEST(MethodCodecTest, RejectsMalformedCalls)
{
    // Each entry breaks one rule. {0x06, 0x01, 'x'} is a complete name, yet it is rejected because
    // even null arguments need their 0x00 byte.
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"method name not a string", {0x03, 1, 0, 0, 0, 0x00}},
        {"arguments missing", {0x06, 0x01, 'x'}},
        {"arguments truncated", {0x06, 0x01, 'x', 0x03, 1}},
        {"bytes after the arguments", {0x06, 0x01, 'x', 0x00, 0x00}},
        {"garbage", {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(StandardMethodCodec::decodeMethodCall(c.bytes).ok()) << c.name;
}

TEST(MethodCodecTest, RepliesRoundTrip)
{
    const MethodReply cases[] = {
        MethodReply::success(),
        MethodReply::success(-1),
        MethodReply::success(EncodableMap{{"phase", "connected"}}),
        MethodReply::error("tun_busy", "Another VPN adapter is holding the tunnel."),
        MethodReply::error("bad_args", "", EncodableList{"details", 1}),
        MethodReply::notImplemented(),
    };
    for (const auto &reply : cases)
        EXPECT_EQ(StandardMethodCodec::decodeReply(StandardMethodCodec::encodeReply(reply)), reply);
}

TEST(MethodCodecTest, ReplyWireForm)
{
    EXPECT_TRUE(StandardMethodCodec::encodeReply(MethodReply::notImplemented()).empty());
    EXPECT_EQ(StandardMethodCodec::encodeReply(MethodReply::success(true)), (Bytes{0x00, 0x01}));
    // Error byte, code "c", message "m", and a final 0x00 for details that were not given.
    EXPECT_EQ(StandardMethodCodec::encodeReply(MethodReply::error("c", "m")),
              (Bytes{0x01, 0x06, 0x01, 'c', 0x06, 0x01, 'm', 0x00}));
}

TEST(MethodCodecTest, MalformedRepliesBecomeDecodeErrors)
{
    // An error needs exactly code, message and details: with an empty message, 0x06 0x00, one more
    // value must follow, and a second one is already too much.
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"unknown envelope", {0x02, 0x00}},
        {"success without value", {0x00}},
        {"success with trailing bytes", {0x00, 0x00, 0x00}},
        {"error code not a string", {0x01, 0x00, 0x06, 0x00, 0x00}},
        {"error message missing", {0x01, 0x06, 0x01, 'c'}},
        {"error details missing", {0x01, 0x06, 0x01, 'c', 0x06, 0x00}},
        {"error with trailing bytes", {0x01, 0x06, 0x01, 'c', 0x06, 0x00, 0x00, 0x00}},
        {"bad UTF-8 in the code", {0x01, 0x06, 0x01, 0xFF, 0x06, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        // decodeReply() has no separate failure result; unreadable bytes come back as an ordinary
        // error reply, so callers handle both in one place.
        const MethodReply reply = StandardMethodCodec::decodeReply(c.bytes);
        EXPECT_TRUE(reply.isError()) << c.name;
        EXPECT_EQ(reply.code, kDecodeErrorCode) << c.name;
        EXPECT_FALSE(reply.message.empty()) << c.name;
    }
}

} // namespace
} // namespace zarn::channel
