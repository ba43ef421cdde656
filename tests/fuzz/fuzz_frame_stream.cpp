// Feeds arbitrary bytes, cut into arbitrary pieces, to the messenger that reads the tunnel helper's
// stream (and the helper's reading of the window's): it must deliver whole frames or end the stream
// with a reason, answer every message it delivers with a well-formed frame, and never crash.
#include "channel/frame_codec.h"
#include "channel/stream_messenger.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zarn::channel;
    if (size == 0)
        return 0;
    std::deque<std::function<void()>> tasks;
    std::vector<std::uint8_t> written;
    StreamMessenger messenger([&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); },
                              [&written](std::span<const std::uint8_t> frame) {
                                  written.insert(written.end(), frame.begin(), frame.end());
                                  return true;
                              });
    messenger.setMessageHandler("app.zarn/vpn", [](const std::vector<std::uint8_t> &message, BinaryReply reply) {
        reply(message);
    });
    bool closed = false;
    messenger.setClosedHandler([&closed](const std::string &) { closed = true; });

    // The first byte chooses how the rest is cut: the reader must not care.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    for (std::size_t at = 0; at < stream.size(); at += piece)
        messenger.receive(stream.subspan(at, std::min(piece, stream.size() - at)));
    messenger.close();
    while (!tasks.empty()) {
        auto task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }
    if (!closed)
        __builtin_trap(); // the end of the stream is always reported

    // Whatever it wrote back is a sequence of whole frames.
    FrameReader reader;
    if (!reader.feed(written, [](std::vector<std::uint8_t>) {}) || reader.midFrame())
        __builtin_trap();
    return 0;
}
