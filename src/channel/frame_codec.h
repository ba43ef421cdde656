// Length-prefixed frames for carrying channel messages over a byte stream (a pipe): a 4-byte
// big-endian length, then that many bytes. Frames longer than kMaxFrameBytes are refused on both
// sides, so a peer cannot make the other hold an unbounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace zarn::channel {

// Large enough for any tunnel document the application writes, by a wide margin.
inline constexpr std::size_t kMaxFrameBytes = 4u << 20;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// The frame carrying `payload`; empty when the payload is longer than kMaxFrameBytes.
std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> payload);

// Cuts a byte stream into frames, however the bytes arrive (one at a time, several frames at once).
class FrameReader {
public:
    using FrameHandler = std::function<void(std::vector<std::uint8_t> payload)>;

    // Takes the next bytes of the stream and hands every frame they complete to onFrame, in order.
    // False once a header announced more than kMaxFrameBytes: the stream cannot be trusted from
    // there on, and every later call is refused too.
    bool feed(std::span<const std::uint8_t> bytes, const FrameHandler &onFrame);

    // Bytes of an unfinished frame are held: a stream that ends now ended in the middle of a frame.
    bool midFrame() const { return !m_buffer.empty(); }
    bool broken() const { return m_broken; }

private:
    std::vector<std::uint8_t> m_buffer; // header and payload of the frame being read
    bool m_broken = false;
};

} // namespace zarn::channel
