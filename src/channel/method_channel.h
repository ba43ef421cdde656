// A named channel of method calls: one side invokes methods, the other answers each call once.
#pragma once

#include "channel/binary_messenger.h"
#include "channel/encodable_value.h"
#include "channel/method_codec.h"

#include <functional>
#include <memory>
#include <string>

namespace zarn::channel {

// The answer to one incoming call. Only the first of success(), error() and notImplemented() counts;
// later ones are ignored. Destroyed without an answer, it answers notImplemented(), so no caller waits
// forever.
//
// The object may be moved to another thread and answered there: answering only posts the reply
// through the messenger's executor (which must then accept tasks from that thread). Use one object
// from one thread at a time.
class MethodResult {
public:
    // deliver receives the one answer; the channel passes the encoder of its reply.
    explicit MethodResult(std::function<void(MethodReply)> deliver);
    ~MethodResult();
    MethodResult(const MethodResult &) = delete;
    MethodResult &operator=(const MethodResult &) = delete;

    void success(EncodableValue value = {});
    void error(std::string code, std::string message = {}, EncodableValue details = {});
    void notImplemented();

    bool answered() const { return !m_deliver; }

private:
    void answer(MethodReply reply);

    std::function<void(MethodReply)> m_deliver; // empty once answered
};

// Calls and answers on one channel name of one messenger endpoint. The messenger must outlive the
// channel. The handler this object installs lives only as long as the object: afterwards calls on the
// name are answered notImplemented() until another handler is installed.
class MethodChannel {
public:
    using CallHandler = std::function<void(const MethodCall &call, std::unique_ptr<MethodResult> result)>;
    using ReplyCallback = std::function<void(MethodReply reply)>;

    MethodChannel(BinaryMessenger &messenger, std::string name);
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    const std::string &name() const { return m_name; }

    // onReply receives the other side's answer later, through the executor: NotImplemented when
    // nothing handles the channel there, an error with code "decode_error" when the answer is garbled.
    void invokeMethod(std::string method, EncodableValue arguments = {}, ReplyCallback onReply = {});

    // Installs the handler of incoming calls; an empty handler removes it. A call that cannot be
    // decoded never reaches the handler: it is answered with the error "decode_error".
    void setMethodCallHandler(CallHandler handler);

private:
    BinaryMessenger &m_messenger;
    std::string m_name;
    std::shared_ptr<CallHandler> m_handler;
};

} // namespace zarn::channel
