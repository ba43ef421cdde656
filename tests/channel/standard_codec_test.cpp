/*
 * Tests the byte encoding of values from both sides: what is written for each type, and which
 * input the decoder refuses. Helpers build nested values and raw bytes, and tables of named cases
 * feed them through encode() and decode(). Round trips alone would miss an error made alike in
 * both directions, so a further table fixes the exact bytes. The remaining tests cover cut-off
 * input, several values in one buffer and invalid UTF-8, which the encoder replaces but the
 * decoder rejects.
 */
#include "channel/standard_codec.h"

#include "printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zarn::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes the left side by value, so a temporary is moved in and extended in place.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Just the characters, without the type tag and size that encode() would put in front.
Bytes textBytes(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Depth counts the lists around a null: 0 gives null itself, 2 gives [[null]].
EncodableValue nestedLists(int depth)
{
    EncodableValue value;
    for (int i = 0; i < depth; ++i)
        value = EncodableList{value};
    return value;
}

// The encoding of nestedLists(depth) written by hand, so depth 2 is 08 01 08 01 00. Building bytes
// directly allows depths far beyond kMaxDepth without creating such a value first.
Bytes nestedListBytes(int depth)
{
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x08);
        bytes.push_back(0x01);
    }
    bytes.push_back(0x00);
    return bytes;
}

// A value with a bit of everything, used where any rich value will do.
EncodableValue sampleValue()
{
    return EncodableMap{
        {"phase", "connecting"},
        {"nested",
         EncodableList{1, std::int64_t{-2}, 3.5, EncodableList{}, EncodableMap{}, EncodableValue()}},
        {std::int64_t{42}, std::vector<std::uint8_t>{0, 255, 7}},
        {true, "Привет, 世界 🚀"},
    };
}

struct RoundTripCase {
    const char *name;
    EncodableValue value;
};

TEST(StandardCodecTest, RoundTripsEveryType)
{
    // Sizes are stored in groups of 7 bits, so the string of 70000 characters needs a three-byte
    // size. The last case sits exactly on the nesting limit; the malformed table has the one just
    // above it.
    const std::vector<RoundTripCase> cases = {
        {"null", EncodableValue()},
        {"true", true},
        {"false", false},
        {"int32 zero", 0},
        {"int32 min", std::numeric_limits<std::int32_t>::min()},
        {"int32 max", std::numeric_limits<std::int32_t>::max()},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"double", 3.141592653589793},
        {"double negative zero", -0.0},
        {"double infinity", std::numeric_limits<double>::infinity()},
        {"double minus infinity", -std::numeric_limits<double>::infinity()},
        {"double NaN", std::numeric_limits<double>::quiet_NaN()},
        {"double denormal", std::numeric_limits<double>::denorm_min()},
        {"empty string", ""},
        {"string with NUL", std::string("a\0b", 3)},
        {"Cyrillic", "Подключение"},
        {"CJK", "连接中"},
        {"emoji (4-byte UTF-8)", "🚀✓"},
        {"long string (multi-byte size)", std::string(70000, 'x')},
        {"empty bytes", std::vector<std::uint8_t>{}},
        {"bytes", std::vector<std::uint8_t>{0, 1, 0x80, 0xFF}},
        {"empty list", EncodableList{}},
        {"empty map", EncodableMap{}},
        {"list of mixed", EncodableList{EncodableValue(), 1, "two", 3.0, EncodableList{4}}},
        {"map with keys of every kind", sampleValue()},
        {"deepest allowed nesting", nestedLists(StandardCodec::kMaxDepth)},
    };
    for (const auto &c : cases) {
        const Bytes encoded = StandardCodec::encode(c.value);
        const DecodeResult decoded = StandardCodec::decode(encoded);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error.describe();
        // This works for NaN as well, since equality of values follows their total order and not
        // the built-in ==.
        EXPECT_EQ(*decoded.value, c.value) << c.name;
        // Encoding the decoded value again must reproduce the same bytes, so a value has a single
        // wire form.
        EXPECT_EQ(StandardCodec::encode(*decoded.value), encoded) << c.name;
    }
}

TEST(StandardCodecTest, NanPayloadSurvives)
{
    // A quiet NaN with additional low bits set. The bits are copied with memcpy and compared as
    // integers, because a floating-point comparison could not show whether they survived.
    const auto bits = std::uint64_t{0x7FF8'0000'0000'1234};
    double nan = 0;
    std::memcpy(&nan, &bits, sizeof nan);
    const DecodeResult decoded = StandardCodec::decode(StandardCodec::encode(nan));
    ASSERT_TRUE(decoded.ok());
    std::uint64_t decodedBits = 0;
    std::memcpy(&decodedBits, decoded.value->asDouble(), sizeof decodedBits);
    EXPECT_EQ(decodedBits, bits);
}

struct WireCase {
    const char *name;
    EncodableValue value;
    Bytes bytes;
};

// The wire form is shared by both programs: pin it.
TEST(StandardCodecTest, WireFormat)
{
    // Numbers are little-endian. A size puts its low 7 bits first and sets the high bit while more
    // follow: 200 is 72 + 128, hence 0xC8 0x01. Map entries are written in key order, so the int32
    // key 1 precedes "b" although it is listed second.
    const std::vector<WireCase> cases = {
        {"null", EncodableValue(), {0x00}},
        {"true", true, {0x01}},
        {"false", false, {0x02}},
        {"int32 little-endian", -2, {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"int64 little-endian", std::int64_t{0x0102030405060708}, {0x04, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"double bits", 1.0, {0x05, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"UTF-8 string", "é", {0x06, 0x02, 0xC3, 0xA9}},
        {"bytes", std::vector<std::uint8_t>{1, 2}, {0x07, 0x02, 1, 2}},
        {"list", EncodableList{EncodableValue(), 1}, {0x08, 0x02, 0x00, 0x03, 1, 0, 0, 0}},
        {"map", EncodableMap{{"a", true}}, {0x09, 0x01, 0x06, 0x01, 'a', 0x01}},
        {"two-byte size", std::string(200, 'x'), Bytes{0x06, 0xC8, 0x01} + textBytes(std::string(200, 'x'))},
        {"map keys in ascending order",
         EncodableMap{{"b", 2}, {1, 1}},
         {0x09, 0x02, 0x03, 1, 0, 0, 0, 0x03, 1, 0, 0, 0, 0x06, 0x01, 'b', 0x03, 2, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(StandardCodec::encode(c.value), c.bytes) << c.name;
        const DecodeResult decoded = StandardCodec::decode(c.bytes);
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error.describe();
        EXPECT_EQ(*decoded.value, c.value) << c.name;
    }
}

struct MalformedCase {
    const char *name;
    Bytes bytes;
    // Has to occur in the error message, which shows that the input was refused for the intended
    // reason and not by some other check.
    const char *messagePart;
};

// Sizes and counts are compared with the bytes left. An element takes at least one byte, so a list
// of 3 with 2 bytes remaining "exceeds". A map of 1 with one byte left gets past that comparison
// and fails later as "truncated", when its value is read.
TEST(StandardCodecTest, RejectsMalformedInput)
{
    // A size must use its shortest form: 0x81 0x00 means 1, which fits in the single byte 0x01.
    // Nine size bytes carry 63 bits, so the tenth may add only bit 63; a 0x02 there would be bit
    // 64 and is refused. Map keys must strictly ascend, which rules out repeated keys as well as
    // unsorted ones.
    const std::vector<MalformedCase> cases = {
        {"empty input", {}, "truncated"},
        {"unknown tag", {0x0A}, "unknown type tag"},
        {"unknown high tag", {0xFF}, "unknown type tag"},
        {"truncated int32", {0x03, 1, 2}, "truncated"},
        {"truncated double", {0x05, 0, 0, 0}, "truncated"},
        {"truncated size", {0x06, 0x80}, "truncated"},
        {"string longer than input", {0x06, 0x05, 'a', 'b'}, "exceeds"},
        {"forged 32-bit string size", {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}, "exceeds"},
        {"forged 64-bit byte size",
         {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0},
         "exceeds"},
        {"size above 64 bits", {0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, "2^64"},
        {"size in more than 10 bytes",
         {0x07, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0},
         "2^64"},
        {"overlong size", {0x06, 0x81, 0x00, 'a'}, "shortest"},
        {"forged list count", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, "exceeds"},
        {"list count above its elements", {0x08, 0x03, 0x00, 0x00}, "exceeds"},
        {"list ends early", {0x08, 0x02, 0x00}, "exceeds"},
        {"map value missing", {0x09, 0x01, 0x00}, "truncated"},
        {"map with a repeated key", {0x09, 0x02, 0x00, 0x01, 0x00, 0x02}, "order"},
        {"map keys out of order", {0x09, 0x02, 0x03, 1, 0, 0, 0, 0x00, 0x00, 0x00}, "order"},
        {"bytes after the value", {0x00, 0x00}, "after the value"},
        {"nesting one level too deep", nestedListBytes(StandardCodec::kMaxDepth + 1), "nested"},
        {"nesting far too deep", nestedListBytes(100000), "nested"},
        {"UTF-8 lone continuation byte", {0x06, 0x01, 0x80}, "UTF-8"},
        {"UTF-8 overlong slash", {0x06, 0x02, 0xC0, 0xAF}, "UTF-8"},
        {"UTF-8 overlong three bytes", {0x06, 0x03, 0xE0, 0x80, 0xAF}, "UTF-8"},
        {"UTF-8 surrogate", {0x06, 0x03, 0xED, 0xA0, 0x80}, "UTF-8"},
        {"UTF-8 above U+10FFFF", {0x06, 0x04, 0xF4, 0x90, 0x80, 0x80}, "UTF-8"},
        {"UTF-8 invalid lead", {0x06, 0x01, 0xFF}, "UTF-8"},
        {"UTF-8 sequence cut short", {0x06, 0x03, 'a', 0xE2, 0x82}, "UTF-8"},
        {"UTF-8 bad continuation", {0x06, 0x02, 0xC3, 0x28}, "UTF-8"},
    };
    for (const auto &c : cases) {
        const DecodeResult decoded = StandardCodec::decode(c.bytes);
        EXPECT_FALSE(decoded.ok()) << c.name;
        EXPECT_NE(decoded.error.message.find(c.messagePart), std::string::npos)
            << c.name << ": " << decoded.error.describe();
        // An offset equal to the size is allowed, as that is where truncated input runs out.
        EXPECT_LE(decoded.error.offset, c.bytes.size()) << c.name;
    }
}

TEST(StandardCodecTest, EveryTruncationIsAnError)
{
    const Bytes encoded = StandardCodec::encode(sampleValue());
    // Stops short of the full length, which is valid. No shorter prefix can be, because strings
    // and containers state their size up front and the decoder knows something is missing.
    for (std::size_t length = 0; length < encoded.size(); ++length) {
        const DecodeResult decoded = StandardCodec::decode(std::span(encoded).first(length));
        EXPECT_FALSE(decoded.ok()) << "prefix of " << length << " bytes";
    }
}

TEST(StandardCodecTest, DecodesValuesInSequence)
{
    // Two values of 7 bytes each: tag, size and five letters for "start"; tag, count and a
    // five-byte int32 for the list.
    const Bytes bytes = StandardCodec::encode("start") + StandardCodec::encode(EncodableList{1});
    std::size_t offset = 0;
    // Moves offset past the value it read, from 0 to 7 here and then to 14, which is the end of
    // the buffer.
    const DecodeResult first = StandardCodec::decodeNext(bytes, offset);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first.value, EncodableValue("start"));
    const DecodeResult second = StandardCodec::decodeNext(bytes, offset);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second.value, EncodableValue(EncodableList{1}));
    EXPECT_EQ(offset, bytes.size());
    // At the end of the buffer the result is an error and not a null value, so a loop over values
    // has to compare the offset with the size.
    EXPECT_FALSE(StandardCodec::decodeNext(bytes, offset).ok());
    // An offset beyond the end must be caught explicitly, since an unsigned size minus offset
    // would wrap around to a huge number of remaining bytes.
    std::size_t pastEnd = bytes.size() + 1;
    EXPECT_FALSE(StandardCodec::decodeNext(bytes, pastEnd).ok());
}

TEST(StandardCodecTest, InvalidUtf8IsReplacedWhenEncoding)
{
    // Each offending byte becomes one U+FFFD, the bytes EF BF BD: the cut-off E2 82 yields two and
    // the surrogate ED A0 80 three. The first literals are split before "b" because b is a hex
    // digit and would otherwise be read as part of the escape.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto &c : cases) {
        // The decoder rejects invalid UTF-8, so a successful decode proves that the replacement
        // happened while encoding.
        const DecodeResult decoded = StandardCodec::decode(StandardCodec::encode(c.text));
        ASSERT_TRUE(decoded.ok()) << decoded.error.describe();
        EXPECT_EQ(*decoded.value, EncodableValue(c.written));
    }
}

} // namespace
} // namespace zarn::channel
