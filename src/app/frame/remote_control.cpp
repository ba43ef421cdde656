/*
 * Answers the requests that arrive on the control channel: a call is decoded, then dispatched by
 * its request type. Queries read the context's cells at once, while connect, disconnect and switch
 * changes run as coroutines that own the result while they wait for storage or the tunnel. This
 * object can be deleted during such a wait, so they hold a QPointer to it and test it before they
 * answer; if it is gone, the result is dropped without an answer. A tracker on the status cell
 * keeps the session's start for the status report.
 */
#include "app/frame/remote_control.h"

#include "app/core/api/api_exception.h"
#include "app/core/auth/auth_step.h"
#include "app/core/probe/ping_display.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/app_context.h"
#include "app/core/state/session_start.h"
#include "app/core/state/user_tunnel.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/core/tunnel/tunnel_events.h"
#include "app/features/home/home_texts.h"
#include "app/foundation/language_cell.h"

#include <QPointer>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace zarn {

namespace {

// Steady time, so setting the system clock does not change a session's length. Its zero point is
// arbitrary: only differences between two readings mean something.
std::int64_t steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A held latency as the window shows it: measured, or none.
std::optional<std::int32_t> shownMs(const ServerNode &server, const std::optional<PinnedPing> &pinned)
{
    const int ms = heldPing(server.pingMs, server.id, pinned);
    // A value below kMinMeasuredPingMs is not a measurement and becomes nullopt, so it is not
    // reported as a latency.
    return ms >= kMinMeasuredPingMs ? std::optional<std::int32_t>(ms) : std::nullopt;
}

} // namespace

RemoteControl::RemoteControl(AppServices &services, channel::BinaryMessenger &messenger, Timing timing,
                             QObject *parent)
    : QObject(parent), m_services(services), m_timing(timing), m_channel(messenger, control::kControlChannel)
{
    AppContext &context = services.context;
    // The start held so far goes back in with the new phase and the current time, so each result
    // builds on the one before.
    const auto track = [this, &context] {
        m_sessionStart =
            sessionStartAfter(m_sessionStart, phaseOf(context.vpnStatus().value()), steadyNowMs());
    };
    connect(&context.vpnStatus(), &CellBase::changed, this, track);
    // Run once by hand, because the signal does not fire for the value the cell already holds. It
    // comes before the handler is set, so the first request finds the start already worked out.
    track();
    m_channel.setMethodCallHandler(
        [this](const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result) {
            onCall(call, std::move(result));
        });
}

void RemoteControl::onCall(const channel::MethodCall &call, std::unique_ptr<channel::MethodResult> result)
{
    // A call that does not decode yields a string with the reason, which goes back as the message
    // of the kBadRequest error.
    std::variant<control::Request, std::string> decoded = control::decodeRequest(call);
    if (const std::string *why = std::get_if<std::string>(&decoded)) {
        result->error(control::kBadRequest, *why);
        return;
    }
    // This refers into decoded, which ends with this method. The coroutines below take their
    // request by value, so they can outlive it.
    const control::Request &request = std::get<control::Request>(decoded);
    if (std::holds_alternative<control::ShowWindow>(request)) {
        // As the tray's "open" does: out of the tray or the task bar, raised and focused.
        m_services.window.show();
        m_services.window.focus();
        result->success();
    } else if (std::holds_alternative<control::GetStatus>(request)) {
        result->success(control::encodeStatus(status()));
    } else if (std::holds_alternative<control::ListLocations>(request)) {
        result->success(control::encodeLocations(locations()));
    } else if (const auto *connect = std::get_if<control::Connect>(&request)) {
        // The returned task is dropped on purpose: a QCoro task starts at once and carries on by
        // itself, and the result moved into it brings the answer back later.
        connectTunnel(*connect, std::move(result));
    } else if (std::holds_alternative<control::Disconnect>(request)) {
        disconnectTunnel(std::move(result));
    } else if (const auto *set = std::get_if<control::SetSwitch>(&request)) {
        setSwitch(*set, std::move(result));
    }
}

control::StatusReport RemoteControl::status() const
{
    AppContext &context = m_services.context;
    const std::optional<VpnStatus> &vpn = context.vpnStatus().value();
    const VpnPhase phase = phaseOf(vpn);
    const ServerNode &location = context.locationInUse().value();
    const SettingsController &settings = context.settings();
    // Without a traffic value a default TrafficStats stands in, so both byte counts are filled
    // either way.
    const TrafficStats traffic = context.traffic().value().value_or(TrafficStats{});

    control::StatusReport report;
    report.phase = phaseName(phase);
    // The stage is reported only while connecting and the code only in the error phase, whatever
    // else the status holds. The dereference relies on phaseOf giving these phases only for a
    // status that is present.
    if (phase == VpnPhase::connecting && vpn->stage)
        report.stage = stageName(*vpn->stage);
    if (phase == VpnPhase::error && vpn->code)
        report.code = *vpn->code;
    report.signedIn = context.auth().step() == AuthStep::signedIn;
    report.locationId = location.id;
    report.locationName = location.name;
    report.country = location.cc;
    report.mode = settings.autoSelect() ? "smart" : "fixed";
    report.ghost = settings.ghost();
    // Whole seconds, the rest cut off: a start at 5000 ms and a clock at 66999 ms give 61. Outside
    // a connected session the field is not written.
    if (phase == VpnPhase::connected && m_sessionStart)
        report.sessionSeconds = (steadyNowMs() - *m_sessionStart) / 1000;
    report.downBytes = traffic.downBytes;
    report.upBytes = traffic.upBytes;
    // A location without an id has no latency to look up, so the field is left alone.
    if (!location.id.empty())
        report.latencyMs = shownMs(location, context.pinnedPing().value());
    return report;
}

std::vector<control::LocationEntry> RemoteControl::locations() const
{
    AppContext &context = m_services.context;
    std::vector<control::LocationEntry> entries;
    // Keeps the order of the servers cell. Servers without an id are left out, since the id is
    // what a connect request names its location by.
    for (const ServerNode &server : context.servers().value()) {
        if (server.id.empty())
            continue;
        entries.push_back(control::LocationEntry{
            server.id, server.name, server.cc, shownMs(server, context.pinnedPing().value()),
            context.settings().isFavorite(QString::fromStdString(server.id))});
    }
    return entries;
}

// Works in three stages: store the choice, start or move the tunnel, then wait and answer from the
// phase it reached. A request with neither a location nor the smart target skips the first stage
// and uses the stored choice. Both parameters are taken by value, so they live in the coroutine
// across its waits.
QCoro::Task<> RemoteControl::connectTunnel(control::Connect request,
                                           std::unique_ptr<channel::MethodResult> result)
{
    AppContext &context = m_services.context;
    QPointer<RemoteControl> self(this);
    if (context.auth().step() != AuthStep::signedIn) {
        result->error(control::kSignedOut, "Not signed in: sign in in the Zarn VPN window first.");
        co_return;
    }
    SettingsController &settings = context.settings();
    // Read before the setters below run; afterwards autoSelect would already give the new mode.
    const bool wasSmart = settings.autoSelect();
    // Where a running tunnel is now: the smart choice or a failover may have taken it elsewhere than
    // the selection.
    const std::string runningOn = context.locationInUse().value().id;
    try {
        // The choice is stored as the locations screen stores it, so the window shows it too.
        if (request.target == control::Connect::Target::location) {
            const std::vector<ServerNode> &servers = context.servers().value();
            // Checked before anything is stored, so an unknown id leaves the mode and the
            // selection as they were. With an empty server list none_of is true and any id is
            // refused.
            if (std::none_of(servers.begin(), servers.end(),
                             [&](const ServerNode &server) { return server.id == request.locationId; })) {
                result->error(control::kUnknownLocation,
                              "No location has the id \"" + request.locationId + "\" (see zarn locations).");
                co_return;
            }
            co_await settings.setAutoSelect(false);
            co_await settings.setSelectedServerId(QString::fromStdString(request.locationId));
        } else if (request.target == control::Connect::Target::smart) {
            co_await settings.setAutoSelect(true);
            // The best ranked server becomes the selection. With no servers to rank, the earlier
            // selection stays and only the mode changes.
            const std::vector<ServerNode> ranked = rankServersForSmart(context.servers().value());
            if (!ranked.empty())
                co_await settings.setSelectedServerId(QString::fromStdString(ranked.front().id));
        }
    } catch (...) {
        if (self)
            result->error(control::kNotStored, "The choice of location could not be stored.");
        co_return;
    }
    if (!self)
        co_return;

    // A location moves the tunnel if it differs from where the tunnel runs, the smart target only
    // if the mode was fixed before, and no target never does. With a tunnel on "a", asking for "a"
    // gives false and asking for "b" gives true.
    const bool moved = request.target == control::Connect::Target::location ? runningOn != request.locationId
                       : request.target == control::Connect::Target::smart  ? !wasSmart
                                                                            : false;
    // Read only now, because the status may have changed while the choice was being stored.
    const VpnPhase phase = phaseOf(context.vpnStatus().value());
    try {
        // The other phases, error and disconnecting included, go to the plain start below.
        if (phase == VpnPhase::connected || phase == VpnPhase::connecting) {
            // A tunnel on its way elsewhere is moved, as a mode switch moves it; one that already goes
            // where asked is left alone.
            if (moved) {
                co_await stopZarnTunnel(context);
                co_await userStartTunnel(context);
            }
        } else {
            co_await userStartTunnel(context);
        }
        if (self)
            co_await settle();
    } catch (const ApiException &failure) {
        // The failure's code goes out unchanged. Where connectFailureMessage has no text for it,
        // the exception's own message is used.
        if (self)
            result->error(failure.code, connectFailureMessage(m_services.language.catalogue(), failure.code)
                                            .value_or(QString::fromStdString(failure.message))
                                            .toStdString());
        co_return;
    } catch (...) {
        if (self)
            result->error("failed", "The tunnel could not be started.");
        co_return;
    }
    if (!self)
        co_return;
    // Also reached when the wait ran out of time: the phase read there decides between success and
    // error.
    answerWithPhase(*result);
}

// Waits until the tunnel leaves the connecting phase, needs a sign-in or the limit runs out. It
// does not say which of these happened; the caller reads the status again.
QCoro::Task<> RemoteControl::settle()
{
    // The engine's status reaches the cell as an event: a start that returned may be a moment ahead.
    QPointer<RemoteControl> self(this);
    // One deadline for the whole wait, so a status change that leaves the tunnel connecting does
    // not restart the limit. With 60 s allowed and a change after 45 s, the next wait gets 15 s.
    const auto deadline = std::chrono::steady_clock::now() + m_timing.settleLimit;
    // A network that wants a sign-in first waits for the user, not for time: said at once.
    auto waiting = [this] {
        const std::optional<VpnStatus> &vpn = m_services.context.vpnStatus().value();
        return phaseOf(vpn) == VpnPhase::connecting && vpn->stage != VpnStage::signInRequired;
    };
    // self is tested first, because waiting() reads members through this and the object may have
    // been deleted during the last wait.
    while (self && waiting()) {
        // Cut to whole milliseconds, so less than one millisecond left counts as time up.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return;
        // Resumes on a change or when the time is up; in both cases the loop tests the state
        // afresh.
        co_await qCoro(&m_services.context.vpnStatus(), &CellBase::changed, left);
    }
}

// Turns the phase at the moment of answering into exactly one success or error.
void RemoteControl::answerWithPhase(channel::MethodResult &result)
{
    const std::optional<VpnStatus> &vpn = m_services.context.vpnStatus().value();
    switch (phaseOf(vpn)) {
    case VpnPhase::connected:
        result.success(control::encodeStatus(status()));
        return;
    case VpnPhase::error: {
        // An error status without a code is answered as "failed"; errorText gets the optional
        // itself.
        const std::string code = vpn->code.value_or("failed");
        result.error(code, errorText(m_services.language.catalogue(), vpn->code).toStdString());
        return;
    }
    case VpnPhase::connecting:
        // Tested before the timeout answer, since settle() returns early for this stage while the
        // phase is still connecting.
        if (vpn->stage == VpnStage::signInRequired) {
            result.error("sign_in_required", m_services.language.catalogue().stageSignInRequired().toStdString() +
                                                 ": open its page in the Zarn VPN window.");
            return;
        }
        result.error("timeout", "The tunnel is still coming up.");
        return;
    // Both leave the switch and share the error after it.
    case VpnPhase::disconnected:
    case VpnPhase::disconnecting:
        break;
    }
    result.error("cancelled", "The connect was cancelled: the tunnel was stopped.");
}

// A tunnel that is already down is not stopped again but still gets a success, so a repeated
// disconnect succeeds. The status is read after the stop, so the answer shows its outcome.
QCoro::Task<> RemoteControl::disconnectTunnel(std::unique_ptr<channel::MethodResult> result)
{
    QPointer<RemoteControl> self(this);
    if (phaseOf(m_services.context.vpnStatus().value()) != VpnPhase::disconnected)
        co_await userStopTunnel(m_services.context);
    if (self)
        result->success(control::encodeStatus(status()));
}

// Answers only after the setter has finished; an exception from any of them becomes the same
// kNotStored error.
QCoro::Task<> RemoteControl::setSwitch(control::SetSwitch request,
                                       std::unique_ptr<channel::MethodResult> result)
{
    SettingsController &settings = m_services.context.settings();
    QPointer<RemoteControl> self(this);
    try {
        // The same setters as the settings screen's switches: the screen follows at once.
        switch (request.key) {
        case control::Switch::autoConnect:
            co_await settings.setAutoConnect(request.on);
            break;
        case control::Switch::killSwitch:
            co_await settings.setKillSwitch(request.on);
            break;
        case control::Switch::chinaDirect:
            co_await settings.setChinaDirect(request.on);
            break;
        case control::Switch::autoReconnect:
            co_await settings.setAutoReconnect(request.on);
            break;
        case control::Switch::mixedStack:
            co_await settings.setWindowsMixedStack(request.on);
            break;
        case control::Switch::startMinimized:
            co_await settings.setStartMinimized(request.on);
            break;
        }
    } catch (...) {
        if (self)
            result->error(control::kNotStored, "The setting could not be stored.");
        co_return;
    }
    if (self)
        result->success();
}

} // namespace zarn
