// What the user's other processes may ask of the running client (a second start of the program, the
// command line), served on the control channel of the host's messenger. Every answer is read from
// the same cells the window shows; connect and disconnect act as the user's own taps do.
#pragma once

#include "app/foundation/app_services.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "control/control_protocol.h"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zarn {

class RemoteControl : public QObject {
    Q_OBJECT

public:
    struct Timing {
        // How long a connect waits for a tunnel that is on its way up to get there.
        std::chrono::milliseconds settleLimit{60000};
    };

    RemoteControl(AppServices &services, channel::BinaryMessenger &messenger, Timing timing,
                  QObject *parent = nullptr);
    RemoteControl(AppServices &services, channel::BinaryMessenger &messenger, QObject *parent = nullptr)
        : RemoteControl(services, messenger, Timing{}, parent)
    {}

    control::StatusReport status() const;
    std::vector<control::LocationEntry> locations() const;

private:
    void onCall(const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result);
    QCoro::Task<> connectTunnel(control::Connect request, std::unique_ptr<channel::MethodResult> result);
    QCoro::Task<> disconnectTunnel(std::unique_ptr<channel::MethodResult> result);
    QCoro::Task<> setSwitch(control::SetSwitch request, std::unique_ptr<channel::MethodResult> result);
    QCoro::Task<> settle();
    void answerWithPhase(channel::MethodResult &result);

    AppServices &m_services;
    Timing m_timing;
    channel::MethodChannel m_channel;
    std::optional<std::int64_t> m_sessionStart; // steady milliseconds
};

} // namespace zarn
