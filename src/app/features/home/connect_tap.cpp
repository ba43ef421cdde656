#include "app/features/home/connect_tap.h"

#include "app/core/api/api_exception.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/app_context.h"
#include "app/core/state/user_tunnel.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/features/home/home_texts.h"
#include "app/foundation/language_cell.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "platform/platform.h"

#include <QPointer>

#include <optional>
#include <string>

namespace zarn {
namespace {

// The first connect's note names the prompt this system shows.
QString helpBody(const L &l)
{
    return platform::rightsPrompt() == platform::RightsPrompt::administratorPassword ? l.vpnHelpBodyPassword()
                                                                                     : l.vpnHelpBody();
}

} // namespace

ConnectTap::ConnectTap(AppServices &services, QObject *parent) : QObject(parent), m_services(services) {}

QCoro::Task<> ConnectTap::tap(VpnPhase tapped)
{
    // Everything the tap needs outlives the page; the page (and this with it) may go while we wait.
    AppContext &context = m_services.context;
    OverlayLayer &overlay = m_services.overlay;
    LanguageCell &language = m_services.language;
    QPointer<ConnectTap> self(this);

    if (tapped == VpnPhase::disconnecting)
        co_return;
    if (tapped == VpnPhase::connecting || tapped == VpnPhase::connected) {
        co_await userStopTunnel(context);
        co_return;
    }
    if (m_starting)
        co_return; // one start at a time from this page
    m_starting = true;

    const QString helpKey = QString::fromLatin1(kHelpAcceptedKey);
    if (!context.preferences().getBool(helpKey).value_or(false)) {
        const L &l = language.catalogue();
        const bool accepted =
            co_await askToConfirm(overlay, l.vpnHelpTitle(), helpBody(l), l.cancel(), l.vpnHelpConfirm());
        if (accepted) {
            try {
                co_await context.preferences().setBool(helpKey, true);
            } catch (...) {
                // Not remembered: the note shows again next time, nothing worse.
            }
        }
        if (!self)
            co_return;
        if (!accepted) {
            m_starting = false;
            co_return;
        }
    }

    std::optional<std::string> failure;
    try {
        co_await userStartTunnel(context);
    } catch (const ApiException &e) {
        failure = e.code;
    } catch (...) {
        failure = std::string();
    }
    if (!self)
        co_return;
    m_starting = false;
    if (!failure)
        co_return;
    if (connectFailureMessage(language.catalogue(), *failure)) {
        overlay.showMessage([&language, code = *failure] {
            return connectFailureMessage(language.catalogue(), code).value_or(QString());
        });
    }
}

QCoro::Task<bool> ConnectTap::toggleMode(ModeSwitchCard::Row row, bool on, VpnPhase tapped)
{
    AppContext &context = m_services.context;
    SettingsController &settings = context.settings();
    try {
        switch (row) {
        case ModeSwitchCard::routing:
            co_await settings.setChinaDirect(on);
            break;
        case ModeSwitchCard::smart:
            co_await settings.setAutoSelect(on);
            if (on) {
                const std::vector<ServerNode> ranked = rankServersForSmart(context.servers().value());
                if (!ranked.empty())
                    co_await settings.setSelectedServerId(QString::fromStdString(ranked.front().id));
            }
            break;
        case ModeSwitchCard::fixed:
            co_await settings.setAutoSelect(!on);
            break;
        case ModeSwitchCard::ghost:
            co_await settings.setGhost(on);
            break;
        }
    } catch (...) {
        co_return false; // the setting could not be stored
    }
    // The new mode takes effect at once on a tunnel that is up or coming up.
    if (tapped == VpnPhase::connected || tapped == VpnPhase::connecting) {
        co_await stopZarnTunnel(context);
        try {
            co_await startZarnTunnel(context);
        } catch (...) {
            // A failed reconnect shows through the tunnel's status.
        }
    }
    co_return true;
}

} // namespace zarn
