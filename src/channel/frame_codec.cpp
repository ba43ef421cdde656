/*
 * Packs payloads into length-prefixed frames and cuts a byte stream back into payloads. The reader
 * gathers the header and then the payload of the current frame in one buffer, so a frame may span
 * many calls and one call may complete several. An oversized announced length stops the reader for
 * good.
 */
#include "channel/frame_codec.h"

#include <algorithm>

namespace zarn::channel {
namespace {

std::size_t announcedLength(const std::vector<std::uint8_t> &header)
{
    return (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
           std::size_t{header[3]};
}

} // namespace

std::vector<std::uint8_t> encodeFrame(std::span<const std::uint8_t> payload)
{
    // An empty payload still yields a four-byte frame, so an empty result means refusal.
    if (payload.size() > kMaxFrameBytes)
        return {};
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                    static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bool FrameReader::feed(std::span<const std::uint8_t> bytes, const FrameHandler &onFrame)
{
    while (!m_broken && !bytes.empty()) {
        std::size_t wanted = kFrameHeaderBytes;
        if (m_buffer.size() >= kFrameHeaderBytes)
            wanted += announcedLength(m_buffer);
        // Takes no more than the current step lacks: for a 5-byte payload, 4 header bytes, then 5,
        // leaving the rest for the next frame.
        const std::size_t take = std::min(wanted - m_buffer.size(), bytes.size());
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (m_buffer.size() < wanted)
            continue;
        if (wanted == kFrameHeaderBytes) {
            // A header just completed: check what it announces before holding any of it.
            const std::size_t length = announcedLength(m_buffer);
            if (length > kMaxFrameBytes) {
                m_broken = true;
                m_buffer.clear();
                break;
            }
            // A zero length falls through: that frame is already complete and must not wait for
            // another byte.
            if (length > 0)
                continue;
        }
        std::vector<std::uint8_t> payload(m_buffer.begin() + kFrameHeaderBytes, m_buffer.end());
        m_buffer.clear();
        onFrame(std::move(payload));
    }
    return !m_broken;
}

} // namespace zarn::channel
