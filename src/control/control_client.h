// One call to the running client over the user's local endpoint, waited for on the calling thread:
// what the command line and a second start of the program do. Qt-free.
#pragma once

#include "channel/method_codec.h"
#include "platform/local_endpoint.h"

#include <chrono>
#include <string>

namespace zarn::control {

struct CallOutcome {
    enum class Status {
        answered,   // `reply` holds the client's answer
        notRunning, // no client runs for this user
        failed      // no answer: `why` says what went wrong
    };
    Status status = Status::failed;
    channel::MethodReply reply;
    std::string why;
};

// Connects (at most `connectLimit`), sends `call` on the control channel and waits for the answer,
// at most `answerLimit` after it was sent. `comeForward`: the call asks the client to bring its window
// to the front, which this process (in the foreground) lets it do.
CallOutcome callRunningClient(const platform::LocalEndpoint &endpoint, const channel::MethodCall &call,
                              std::chrono::milliseconds connectLimit, std::chrono::milliseconds answerLimit,
                              bool comeForward = false);

} // namespace zarn::control
