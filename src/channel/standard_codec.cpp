/*
 * Converts an EncodableValue to tagged bytes and back. Encoding visits the value and appends to a
 * single output vector, calling itself for list elements, map keys and map values. Decoding goes
 * through a Reader that keeps a cursor and one error: readValue picks a branch by tag, readList
 * and readMap call back into it one level deeper, and a false return ends the whole chain. decode
 * is decodeNext plus a check for leftover bytes. The writer and reader halves must change
 * together, since the reader refuses forms the writer does not produce.
 */
#include "channel/standard_codec.h"

#include <bit>
#include <iterator>
#include <string_view>
#include <type_traits>

namespace zarn::channel {

namespace {

// These numbers go onto the wire as they are, so changing one breaks exchange with any peer built
// with the old value. The enum is unscoped, which lets a tag be pushed into a byte vector and
// compared with a raw byte without casts.
enum Tag : std::uint8_t {
    kNull = 0x00,
    kTrue = 0x01,
    kFalse = 0x02,
    kInt32 = 0x03,
    kInt64 = 0x04,
    kDouble = 0x05,
    kString = 0x06,
    kBytes = 0x07,
    kList = 0x08,
    kMap = 0x09,
};

constexpr int kMaxSizeBytes = 10; // enough for any 64-bit size

// Length of the well-formed UTF-8 sequence starting at pos, or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos)
{
    // The cast matters where char is signed: 0xC3 would otherwise be negative and fail the range
    // tests below.
    const auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(text[pos + i]);
    };
    // Callers pass pos below text.size(), so the lead byte exists.
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // bounds of the second byte, narrower after some leads
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They reach
    // the final else, as do stray continuation bytes 0x80 to 0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0; // overlong below U+0800
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F; // surrogates U+D800..U+DFFF
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90; // overlong below U+10000
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first so that at(1) and the loop below stay inside text. For E0 80 80
    // the length is 3 and low is 0xA0, so the second byte 0x80 is refused.
    if (text.size() - pos < length || at(1) < low || at(1) > high)
        return 0;
    // Only the second byte has bounds that depend on the lead; later ones may be anything from
    // 0x80 to 0xBF.
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    }
    return length;
}

// Steps from sequence to sequence, so each check starts on a lead byte. Empty text is valid.
bool isValidUtf8(std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8SequenceLength(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

// Copies well-formed sequences unchanged and puts three bytes in place of each byte that starts
// none. For example 61 FF 62 becomes 61 EF BF BD 62. The result can reach three times the input
// length, so the reserve is only a starting size.
std::string replaceInvalidUtf8(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t length = utf8SequenceLength(text, pos)) {
            clean.append(text.substr(pos, length));
            pos += length;
        } else {
            clean.append("\xEF\xBF\xBD"); // U+FFFD
            // Advancing by a single byte gives the next one a chance to start a valid sequence. A
            // cut-off E2 82 at the end therefore yields two replacement characters.
            ++pos;
        }
    }
    return clean;
}

// Shifting instead of copying memory makes the output little-endian on any host: 0x01020304 with
// width 4 gives 04 03 02 01. Width must not exceed 8, since a 64-bit value cannot be shifted by 64
// or more.
void writeFixed(std::vector<std::uint8_t> &out, std::uint64_t bits, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Emits seven bits at a time and marks a byte as continued only if bits remain after the shift,
// which gives the shortest form readSize insists on. For 300 the first group is 0x2C, sent as AC,
// and the remaining 2 is sent as 02. The do loop makes zero produce one 00 byte.
void writeSize(std::vector<std::uint8_t> &out, std::uint64_t size)
{
    do {
        auto group = static_cast<std::uint8_t>(size & 0x7F);
        size >>= 7;
        if (size != 0)
            group |= 0x80;
        out.push_back(group);
    } while (size != 0);
}

void writeBytes(std::vector<std::uint8_t> &out, Tag tag, std::string_view bytes)
{
    out.push_back(tag);
    writeSize(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A cursor over borrowed bytes, which must outlive it. m_pos never passes the end, because each
// read checks remaining() first. After a failed read the cursor is left wherever it stopped, so
// position() is meaningful only after success.
class Reader {
public:
    // pos must not exceed bytes.size(), or remaining() would wrap around to a huge number;
    // decodeNext checks this beforehand.
    Reader(std::span<const std::uint8_t> bytes, std::size_t pos) : m_bytes(bytes), m_pos(pos) {}

    std::size_t position() const { return m_pos; }
    const DecodeError &error() const { return m_error; }

    // depth: how many lists and maps enclose the value.
    bool readValue(EncodableValue &out, int depth)
    {
        // Kept so that a bad tag or too deep a container is reported at its tag byte, not at the
        // byte after it.
        const std::size_t start = m_pos;
        if (remaining() == 0)
            return fail(start, "truncated input: value expected");
        const std::uint8_t tag = m_bytes[m_pos++];
        switch (tag) {
        case kNull:
            out = EncodableValue();
            return true;
        case kTrue:
        case kFalse:
            out = EncodableValue(tag == kTrue);
            return true;
        case kInt32: {
            std::uint64_t bits = 0;
            if (!readFixed(bits, 4))
                return false;
            // Going through uint32 keeps the low 32 bits and then reinterprets the sign: FF FF FF
            // FF becomes -1.
            out = EncodableValue(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
            return true;
        }
        case kInt64: {
            std::uint64_t bits = 0;
            if (!readFixed(bits, 8))
                return false;
            out = EncodableValue(static_cast<std::int64_t>(bits));
            return true;
        }
        case kDouble: {
            std::uint64_t bits = 0;
            if (!readFixed(bits, 8))
                return false;
            out = EncodableValue(std::bit_cast<double>(bits));
            return true;
        }
        case kString:
        case kBytes:
            return readSized(out, tag);
        case kList:
        case kMap:
            // The outermost value has depth 0, so 64 nested containers pass and the 65th, at depth
            // 64, is refused. A plain value inside the 64th still decodes, because only containers
            // are tested.
            if (depth >= StandardCodec::kMaxDepth)
                return fail(start, "lists and maps nested more than " +
                                       std::to_string(StandardCodec::kMaxDepth) + " deep");
            return tag == kList ? readList(out, depth) : readMap(out, depth);
        default:
            return fail(start, "unknown type tag " + std::to_string(tag));
        }
    }

private:
    std::size_t remaining() const { return m_bytes.size() - m_pos; }

    // Returns false so that a caller can record the error and give up in one statement. Callers
    // pass that false straight up, so no later failure overwrites the first.
    bool fail(std::size_t at, std::string message)
    {
        m_error = DecodeError{at, std::move(message)};
        return false;
    }

    bool readFixed(std::uint64_t &bits, int width)
    {
        // Checked before the cursor moves, so the error points at the first byte of the number,
        // just after the tag.
        if (remaining() < static_cast<std::size_t>(width))
            return fail(m_pos, "truncated input: " + std::to_string(width) + "-byte number expected");
        bits = 0;
        for (int i = 0; i < width; ++i)
            bits |= static_cast<std::uint64_t>(m_bytes[m_pos++]) << (8 * i);
        return true;
    }

    // Reads a size and checks it against the bytes that remain after it; what must fit there is
    // the content itself (strings, bytes) or at least one byte per element (lists, maps).
    bool readSize(std::size_t &size, const char *what)
    {
        const std::size_t start = m_pos;
        std::uint64_t value = 0;
        for (int i = 0; i < kMaxSizeBytes; ++i) {
            if (remaining() == 0)
                return fail(start, "truncated input: size expected");
            const std::uint8_t group = m_bytes[m_pos++];
            // Nine groups carry 63 bits, so the tenth byte can add only bit 63 and must be 0 or 1.
            // A tenth byte with its continuation bit set is above 1 and fails here too.
            if (i == kMaxSizeBytes - 1 && group > 1)
                return fail(start, "size above 2^64 - 1");
            value |= static_cast<std::uint64_t>(group & 0x7F) << (7 * i);
            if ((group & 0x80) == 0) {
                // A final zero group adds nothing, so 80 00 is a longer spelling of 00 and is
                // refused. The test on i lets a lone 00 through as size zero.
                if (i > 0 && group == 0)
                    return fail(start, "size not in its shortest form");
                // The cursor is already past the size, so remaining() counts content only: size 5
                // followed by 3 bytes fails. Passing this test also guarantees that the value fits
                // in size_t.
                if (value > remaining())
                    return fail(start, std::string(what) + " " + std::to_string(value) + " exceeds the " +
                                           std::to_string(remaining()) + " bytes left");
                size = static_cast<std::size_t>(value);
                return true;
            }
        }
        return fail(start, "size longer than 10 bytes");
    }

    bool readSized(EncodableValue &out, std::uint8_t tag)
    {
        std::size_t size = 0;
        if (!readSize(size, "size"))
            return false;
        // readSize has already shown that size bytes follow, so both iterators stay within the
        // input.
        const auto first = m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos);
        const auto last = first + static_cast<std::ptrdiff_t>(size);
        if (tag == kBytes) {
            out = EncodableValue(std::vector<std::uint8_t>(first, last));
        } else {
            std::string text(first, last);
            if (!isValidUtf8(text))
                return fail(m_pos, "string is not valid UTF-8");
            out = EncodableValue(std::move(text));
        }
        // Moved only once the content is accepted, so the UTF-8 error above reports where the
        // string's content begins.
        m_pos += size;
        return true;
    }

    // No reserve(count): a forged count must not buy memory; the list grows only as elements decode.
    bool readList(EncodableValue &out, int depth)
    {
        std::size_t count = 0;
        if (!readSize(count, "count"))
            return false;
        EncodableList list;
        for (std::size_t i = 0; i < count; ++i) {
            // Elements collect in a local list and out is assigned after the last one, so a
            // failure halfway leaves out as it was.
            EncodableValue element;
            if (!readValue(element, depth + 1))
                return false;
            list.push_back(std::move(element));
        }
        out = EncodableValue(std::move(list));
        return true;
    }

    bool readMap(EncodableValue &out, int depth)
    {
        std::size_t count = 0;
        if (!readSize(count, "count"))
            return false;
        EncodableMap map;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t keyAt = m_pos;
            EncodableValue key;
            if (!readValue(key, depth + 1))
                return false;
            // Keys read so far ascend, so the last entry holds the largest and one comparison
            // covers them all. Keys 1, 3, 3 fail at the third because 3 < 3 is false. The empty
            // test is needed because std::prev has nothing to step back to in an empty map.
            if (!map.empty() && !(std::prev(map.end())->first < key))
                return fail(keyAt, "map key repeated or out of ascending order");
            EncodableValue value;
            if (!readValue(value, depth + 1))
                return false;
            // The key was just shown to be greater than all others, so the hint at the end is
            // exact and spares the tree search.
            map.emplace_hint(map.end(), std::move(key), std::move(value));
        }
        out = EncodableValue(std::move(map));
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos;
    DecodeError m_error;
};

} // namespace

std::string DecodeError::describe() const
{
    return message + " at byte " + std::to_string(offset);
}

std::vector<std::uint8_t> StandardCodec::encode(const EncodableValue &value)
{
    std::vector<std::uint8_t> out;
    encodeTo(out, value);
    return out;
}

// Appends without clearing out, which is what lets it call itself for nested values.
void StandardCodec::encodeTo(std::vector<std::uint8_t> &out, const EncodableValue &value)
{
    std::visit(
        [&out](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.push_back(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.push_back(v ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                out.push_back(kInt32);
                writeFixed(out, static_cast<std::uint32_t>(v), 4);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.push_back(kInt64);
                writeFixed(out, static_cast<std::uint64_t>(v), 8);
            } else if constexpr (std::is_same_v<T, double>) {
                out.push_back(kDouble);
                writeFixed(out, std::bit_cast<std::uint64_t>(v), 8);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Valid text is written straight from the value; a repaired copy is built only
                // when needed.
                if (isValidUtf8(v))
                    writeBytes(out, kString, v);
                else
                    writeBytes(out, kString, replaceInvalidUtf8(v));
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                out.push_back(kBytes);
                writeSize(out, v.size());
                out.insert(out.end(), v.begin(), v.end());
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out.push_back(kList);
                writeSize(out, v.size());
                for (const auto &element : v)
                    encodeTo(out, element);
            } else {
                // A type newly added to the variant would land in this last branch; the assertion
                // turns that into a compile error.
                static_assert(std::is_same_v<T, EncodableMap>);
                out.push_back(kMap);
                writeSize(out, v.size());
                // Entries go out in the map's own order, and readMap demands ascending keys, so
                // that order must agree with operator<.
                for (const auto &[key, element] : v) {
                    encodeTo(out, key);
                    encodeTo(out, element);
                }
            }
        },
        value.variant());
}

DecodeResult StandardCodec::decode(std::span<const std::uint8_t> bytes)
{
    std::size_t offset = 0;
    DecodeResult result = decodeNext(bytes, offset);
    // The value is dropped because ok() looks only at whether one is present. Input 00 00 decodes
    // a null, leaves offset at 1 and fails with one byte left over.
    if (result.ok() && offset != bytes.size()) {
        result.value.reset();
        result.error = DecodeError{offset, std::to_string(bytes.size() - offset) + " bytes after the value"};
    }
    return result;
}

DecodeResult StandardCodec::decodeNext(std::span<const std::uint8_t> bytes, std::size_t &offset)
{
    DecodeResult result;
    // An offset equal to the size passes this test and is then reported by readValue as truncated
    // input.
    if (offset > bytes.size()) {
        result.error = DecodeError{offset, "offset past the end of the input"};
        return result;
    }
    Reader reader(bytes, offset);
    EncodableValue value;
    if (reader.readValue(value, 0)) {
        result.value = std::move(value);
        // Advanced only on success; after a failure the caller's offset still marks the start of
        // the value that failed.
        offset = reader.position();
    } else {
        result.error = reader.error();
    }
    return result;
}

} // namespace zarn::channel
