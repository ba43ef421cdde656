/*
 * Turns the tunnel's status and error codes into words from the catalogue, and a number of seconds
 * into clock text. The functions keep no state and take the catalogue as an argument, so after a
 * change of language it is enough to call them again. errorText has an answer for every code,
 * while connectFailureMessage first drops what should stay silent and passes the rest on to it.
 */
#include "app/features/home/home_texts.h"

#include "app/foundation/zarn_scheme.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zarn {

VpnPhase phaseOf(const std::optional<VpnStatus> &status)
{
    return status ? status->phase : VpnPhase::disconnected;
}

StatusLine statusLine(const L &l, const std::optional<VpnStatus> &status)
{
    switch (phaseOf(status)) {
    case VpnPhase::connected:
        return {l.statusConnected(), QColor::fromRgb(tone::green)};
    case VpnPhase::connecting:
        // Only a status that exists can be connecting, so its stage can be read directly.
        return {stageText(l, status->stage), QColor::fromRgb(tone::amber)};
    case VpnPhase::disconnecting:
        return {l.statusDisconnecting(), QColor::fromRgb(tone::amber)};
    case VpnPhase::disconnected:
    // An error gets the same grey line as disconnected; its own words come from errorText.
    case VpnPhase::error:
        break;
    }
    return {l.statusDisconnected(), QColor::fromRgb(tone::grey)};
}

QString stageText(const L &l, std::optional<VpnStage> stage)
{
    if (!stage)
        return l.statusConnecting();
    switch (*stage) {
    case VpnStage::selecting:
        return l.stageSelecting();
    case VpnStage::handshake:
        return l.stageHandshake();
    case VpnStage::encrypting:
        return l.stageEncrypting();
    case VpnStage::reconnecting:
        return l.stageReconnecting();
    case VpnStage::waitingForNetwork:
        return l.stageWaitingForNetwork();
    case VpnStage::signInRequired:
        return l.stageSignInRequired();
    }
    // Reached only by a value outside the listed stages, which then reads like a connect without a
    // stage.
    return l.statusConnecting();
}

QString errorText(const L &l, const std::optional<std::string> &code)
{
    const std::string c = code.value_or(std::string());
    if (c == "no_plugin" || c == "missing_core")
        return l.errNoPlugin();
    if (c == "no_endpoint")
        return l.noLiveLocations();
    if (c == "need_admin")
        return l.errNeedAdmin();
    if (c == "tun_busy")
        return l.errTunBusy();
    if (c == "unreachable")
        return l.errUnreachable();
    // A missing code and an unknown one both end here, so the user gets a general message and not
    // the raw code.
    return l.errConnect();
}

std::optional<QString> connectFailureMessage(const L &l, const std::string &code)
{
    if (code == "superseded")
        return std::nullopt;
    // These reach the user through the status's error phase and the banner.
    static constexpr std::array<std::string_view, 8> shownByStatus = {
        "tunnel", "connect_timeout", "unreachable", "tun_busy", "need_admin", "no_plugin", "missing_core", "bad_args"};
    // This list needs the whole code to match, while the loop below looks for a fragment anywhere:
    // "exit 1" is dropped, and so is any code with a slash in it.
    if (std::find(shownByStatus.begin(), shownByStatus.end(), code) != shownByStatus.end())
        return std::nullopt;
    // Raw host text: a path or a process's exit status means nothing to the user.
    for (const std::string_view raw : {"/", "\\", ".so", "exit "}) {
        if (code.find(raw) != std::string::npos)
            return std::nullopt;
    }
    if (code == "network")
        return l.networkError();
    if (code == "no_endpoint")
        return l.noLiveLocations();
    if (code.empty())
        return errorText(l, std::nullopt);
    return errorText(l, code);
}

QString formatSessionClock(qint64 seconds)
{
    // A negative length shows as 00:00:00.
    seconds = std::max<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    // Minutes wrap at 60 and hours don't: 3725 seconds give 01:02:05, and 360000 give 100:00:00.
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 secs = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace zarn
