/*
 * Carries method calls and their answers over a binary messenger as encoded messages. An outgoing
 * call is encoded and sent, and its reply bytes are decoded before the callback sees them. An
 * incoming message is decoded and handed to the installed handler with a result object, whose
 * single answer is encoded into the messenger's reply.
 */
#include "channel/method_channel.h"

#include <utility>

namespace zarn::channel {

MethodResult::MethodResult(std::function<void(MethodReply)> deliver) : m_deliver(std::move(deliver)) {}

MethodResult::~MethodResult()
{
    // Has no effect after an earlier answer, because answer() returns when m_deliver is empty.
    notImplemented();
}

void MethodResult::success(EncodableValue value)
{
    answer(MethodReply::success(std::move(value)));
}

void MethodResult::error(std::string code, std::string message, EncodableValue details)
{
    answer(MethodReply::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented()
{
    answer(MethodReply::notImplemented());
}

void MethodResult::answer(MethodReply reply)
{
    if (!m_deliver)
        return;
    // Emptied before the call, so an answer made from inside deliver is ignored rather than sent
    // twice.
    const auto deliver = std::exchange(m_deliver, nullptr);
    deliver(std::move(reply));
}

MethodChannel::MethodChannel(BinaryMessenger &messenger, std::string name)
    : m_messenger(messenger), m_name(std::move(name))
{}

// The installed closure holds the handler weakly, so it turns inert here without touching the
// messenger (another object may have installed a handler for this name since).
MethodChannel::~MethodChannel() = default;

void MethodChannel::invokeMethod(std::string method, EncodableValue arguments, ReplyCallback onReply)
{
    // Stays empty when the caller gave no onReply, so no reply is decoded for nobody.
    BinaryReply reply;
    if (onReply) {
        reply = [onReply = std::move(onReply)](std::vector<std::uint8_t> bytes) {
            onReply(StandardMethodCodec::decodeReply(bytes));
        };
    }
    m_messenger.send(
        m_name, StandardMethodCodec::encodeMethodCall(MethodCall{std::move(method), std::move(arguments)}),
        std::move(reply));
}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    if (!handler) {
        m_handler.reset();
        m_messenger.setMessageHandler(m_name, {});
        return;
    }
    m_handler = std::make_shared<CallHandler>(std::move(handler));
    m_messenger.setMessageHandler(m_name, [weak = std::weak_ptr<CallHandler>(m_handler)](
                                              const std::vector<std::uint8_t> &message, BinaryReply reply) {
        // The strong reference keeps the handler alive while it runs, even if it replaces itself
        // or destroys the channel.
        const auto handler = weak.lock();
        if (!handler) {
            // Zero bytes decode as not implemented on the calling side.
            reply({});
            return;
        }
        Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
        if (!call.ok()) {
            reply(StandardMethodCodec::encodeReply(
                MethodReply::error(kDecodeErrorCode, "malformed method call: " + call.error.describe())));
            return;
        }
        (*handler)(*call.value, std::make_unique<MethodResult>([reply](MethodReply answer) {
            reply(StandardMethodCodec::encodeReply(answer));
        }));
    });
}

} // namespace zarn::channel
