// What the window holds for the tunnel channels, however they are served: in this process
// (TunnelChannels) or by the tunnel helper (TunnelForwarder, Linux).
#pragma once

#include "channel/binary_messenger.h"
#include "channel/encodable_value.h"
#include "channel/event_channel.h"
#include "channel/method_channel.h"
#include "channel/method_codec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::host {

class CoreSupervisor;

// Runs a task on the UI thread; may be called from any thread. In the Qt host this is a queued
// invoke; in tests a thread-safe queue the test drains. Tasks must run in the order posted.
using UiPost = std::function<void(std::function<void()>)>;

// The command line that starts the tunnel helper (Linux); asked anew at each launch. Its first
// element is an absolute path.
using HelperCommand = std::function<std::vector<std::string>()>;

class TunnelService {
public:
    virtual ~TunnelService() = default;
    // Window teardown: stops the core after every earlier call and blocks until it is gone.
    virtual void StopCoreAndWait() = 0;
};

// The tunnel channels of the window on `messenger`. Served in this process with `supervisor` when
// this process may run the core: always on Windows (the whole program runs elevated), on Linux as
// root or with CAP_NET_ADMIN that it can pass on to the core. Otherwise (Linux) forwarded to the
// tunnel helper, started with `helperCommand`, or when that is empty with pkexec and the helper
// beside this program. A given helperCommand always forwards (tests start the helper themselves).
// Served in process, every document passes PrivilegedDocumentCheck first, as in the helper.
std::unique_ptr<TunnelService> ServeTunnelChannels(channel::BinaryMessenger &messenger, CoreSupervisor &supervisor,
                                                   UiPost uiPost, HelperCommand helperCommand = {});

// The status event {phase, stage or code}: the detail is the code when the phase is "error", else
// the stage; an empty detail is left out.
channel::EncodableMap StatusEvent(const std::string &phase, const std::string &detail = {});

// Answers `result` with `reply`.
void AnswerWith(channel::MethodResult &result, const channel::MethodReply &reply);

// A listen/cancel pair that keeps the newest listener's sink in `sink`.
channel::StreamHandler KeepSinkIn(std::unique_ptr<channel::EventSink> &sink);

// The "bad_args" reply for arguments of `start` that carry no document; nothing when they do.
std::optional<channel::MethodReply> StartArgumentsFault(const channel::EncodableValue &arguments);

} // namespace zarn::host
