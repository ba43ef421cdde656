// What another process of the user sends the running client on its endpoint: arbitrary bytes, cut
// into arbitrary pieces, read by a stream messenger as the host reads a peer, each control message
// read as a request as the application reads it. Nothing may crash; every message delivered is
// answered; a request that decodes encodes back to itself.
#include "channel/method_codec.h"
#include "channel/stream_messenger.h"
#include "control/control_protocol.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <variant>
#include <vector>

namespace {

void readRequest(const zarn::channel::MethodCall &call)
{
    using namespace zarn::control;
    const std::variant<Request, std::string> decoded = decodeRequest(call);
    if (const Request *request = std::get_if<Request>(&decoded)) {
        const std::variant<Request, std::string> again = decodeRequest(encodeRequest(*request));
        if (!std::holds_alternative<Request>(again) || std::get<Request>(again) != *request)
            __builtin_trap();
    } else if (std::get<std::string>(decoded).empty()) {
        __builtin_trap(); // a refusal always says why
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace zarn::channel;
    if (size == 0)
        return 0;
    // The same bytes as one call's envelope, for the decoder alone.
    if (const Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(std::span(data, size));
        call.ok())
        readRequest(*call.value);

    std::deque<std::function<void()>> tasks;
    StreamMessenger messenger([&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); },
                              [](std::span<const std::uint8_t>) { return true; });
    std::size_t delivered = 0;
    std::size_t answered = 0;
    messenger.setMessageHandler(
        zarn::control::kControlChannel, [&](const std::vector<std::uint8_t> &message, BinaryReply reply) {
            ++delivered;
            const Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
            if (call.ok())
                readRequest(*call.value);
            ++answered;
            reply(StandardMethodCodec::encodeReply(MethodReply::success()));
        });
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
    if (delivered != answered)
        __builtin_trap();
    return 0;
}
