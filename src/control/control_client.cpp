/*
 * Makes one method call over a local stream and blocks until it has an outcome, without a thread
 * of its own. A messenger and a method channel sit on the stream; a loop feeds them the bytes it
 * reads and runs the tasks they post. Their handlers only fill two locals, the reply and the
 * reason for closing, which the loop looks at after each round of tasks.
 */
#include "control/control_client.h"

#include "channel/method_channel.h"
#include "channel/stream_messenger.h"
#include "control/control_protocol.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace zarn::control {

CallOutcome callRunningClient(const platform::LocalEndpoint &endpoint, const channel::MethodCall &call,
                              std::chrono::milliseconds connectLimit, std::chrono::milliseconds answerLimit,
                              bool comeForward)
{
    using Clock = std::chrono::steady_clock;
    // Starts as `failed`, the default, so the error returns below only have to fill in `why`.
    CallOutcome outcome;
    platform::ConnectStatus connected = platform::ConnectStatus::failed;
    platform::LocalStreamHandle stream =
        platform::connectTo(endpoint, connectLimit, &connected, &outcome.why);
    if (!stream) {
        if (connected == platform::ConnectStatus::notRunning)
            outcome.status = CallOutcome::Status::notRunning;
        return outcome;
    }
    // Allowed before the call is sent, so that it is in place by the time the client acts on the
    // call.
    if (comeForward)
        platform::allowPeerToComeForward(*stream);

    // Everything runs on this thread: what the messenger posts waits here until the loop below runs it.
    std::deque<std::function<void()>> tasks;
    channel::StreamMessenger messenger(
        [&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); },
        [&stream](std::span<const std::uint8_t> frame) { return platform::writeAll(*stream, frame); });
    std::optional<std::string> ended;
    messenger.setClosedHandler([&ended](const std::string &why) { ended = why; });
    channel::MethodChannel channel(messenger, kControlChannel);
    std::optional<channel::MethodReply> reply;
    channel.invokeMethod(call.method, call.arguments,
                         [&reply](channel::MethodReply answer) { reply = std::move(answer); });

    // One deadline for the whole wait: an answer trickling in piece by piece does not extend it.
    // The steady clock keeps changes of the system time out of it.
    const auto deadline = Clock::now() + answerLimit;
    std::array<std::uint8_t, 16 * 1024> buffer{};
    while (true) {
        while (!tasks.empty()) {
            // Moved out and popped before it runs, because a task may itself post another one to
            // the queue.
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
        if (reply && !ended) {
            outcome.status = CallOutcome::Status::answered;
            outcome.reply = std::move(*reply);
            return outcome;
        }
        if (ended) {
            // The stream answers what it never got to send with an empty reply: that is no answer.
            outcome.why =
                "the client closed the connection without an answer" + (ended->empty() ? "" : ": " + *ended);
            return outcome;
        }
        // Rounded up: with 0.4 ms left the read still waits 1 ms, where rounding down would give
        // up early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome.why = "the client did not answer within " + std::to_string(answerLimit.count()) + " ms";
            return outcome;
        }
        const platform::ReadOutcome read = platform::readSome(*stream, buffer, left);
        switch (read.status) {
        case platform::ReadStatus::bytes:
            messenger.receive(std::span(buffer.data(), read.count));
            break;
        case platform::ReadStatus::end:
            // No return here: the closed handler sets `ended`, and the loop then leaves with the
            // reason.
            messenger.close();
            break;
        case platform::ReadStatus::failed:
            messenger.close(read.why);
            break;
        case platform::ReadStatus::timedOut:
            break; // the deadline check above answers
        }
    }
}

} // namespace zarn::control
