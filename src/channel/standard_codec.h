// The binary encoding of EncodableValue used on every channel.
//
// Byte format. Each value is one type-tag byte followed by its payload:
//
//   tag   type      payload
//   0x00  null      none
//   0x01  true      none
//   0x02  false     none
//   0x03  int32     4 bytes, two's complement, little-endian
//   0x04  int64     8 bytes, two's complement, little-endian
//   0x05  double    8 bytes, the IEEE-754 binary64 bit pattern, little-endian (NaN payloads kept)
//   0x06  string    size, then that many bytes of UTF-8 (no terminator)
//   0x07  bytes     size, then that many raw bytes
//   0x08  list      count, then that many values
//   0x09  map       count, then that many key/value pairs, each key followed by its value
//
// A size or count is an unsigned LEB128 number: 7 bits per byte, least significant group first, the
// high bit set on every byte but the last (at most 10 bytes, a 64-bit number).
//
// Every value has exactly one encoding, and the decoder accepts only that one: sizes in their
// shortest form, map keys in strictly ascending EncodableValue order (which also rules out repeated
// keys), strings of valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). So a
// message that decodes re-encodes to the same bytes.
//
// The decoder never reads past its input and never trusts a size: a string or byte size must fit in
// the bytes that remain, and a list or map count may not exceed them either (every element takes at
// least one byte); lists grow only as elements actually decode. Lists and maps nest at most
// kMaxDepth levels, so hostile nesting cannot exhaust the stack (deeper values still encode, but the
// other side refuses them). Bytes left after the value are an error. Malformed input yields a
// DecodeError, never an exception.
//
// The encoder writes a string holding invalid UTF-8 with each offending byte replaced by U+FFFD, so
// that the message still decodes.
#pragma once

#include "channel/encodable_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::channel {

struct DecodeError {
    std::size_t offset = 0; // where in the input the problem was found
    std::string message;

    std::string describe() const; // "<message> at byte <offset>"
};

// A decoded value, or why there is none.
template <typename T> struct Decoded {
    std::optional<T> value;
    DecodeError error; // meaningful only when value is empty

    bool ok() const { return value.has_value(); }
};

using DecodeResult = Decoded<EncodableValue>;

class StandardCodec {
public:
    static constexpr int kMaxDepth = 64;

    static std::vector<std::uint8_t> encode(const EncodableValue &value);
    // Appends the encoding of value to out, for envelopes that hold several values.
    static void encodeTo(std::vector<std::uint8_t> &out, const EncodableValue &value);

    // Decodes exactly one value that spans all of bytes.
    static DecodeResult decode(std::span<const std::uint8_t> bytes);
    // Decodes one value starting at offset and moves offset past it; later bytes are left alone.
    static DecodeResult decodeNext(std::span<const std::uint8_t> bytes, std::size_t &offset);
};

} // namespace zarn::channel
