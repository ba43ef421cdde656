// The home screen: what each cell it reads shows on the page, and the session it tracks. Its layout
// is in home_layout.cpp, its main action in connect_tap.h.
#include "app/features/home/home_screen.h"

#include "app/core/state/app_context.h"
#include "app/core/state/session_start.h"
#include "app/core/links/open_https.h"
#include "app/core/tunnel/sing_box_engine.h"
#include "app/features/home/connect_tap.h"
#include "app/features/home/error_banner.h"
#include "app/features/home/home_texts.h"
#include "app/features/home/location_card.h"
#include "app/features/home/session_clock.h"
#include "app/features/home/status_pill.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/latency/latency_display.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/stat_tile.h"

#include <QLabel>
#include <QPushButton>
#include <QPointer>

#include <chrono>

namespace zarn {

namespace {

// Steady readings don't move when the wall clock is set, so a session start kept from one can't
// jump. The number isn't a date: it means something only against another reading of the same
// clock.
qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Ties each cell to the method that redraws its part of the page. The card draws on four cells, so
// they share showLocation. No part exists yet at this point, and the show methods return early
// while the root is null, so a cell may change before the body is built. The connections have this
// page as receiver, and Qt drops them when it is destroyed.
HomeScreen::HomeScreen(AppServices &services, QWidget *parent)
    : QWidget(parent), m_services(services), m_tap(new ConnectTap(services, this))
{
    setObjectName(QStringLiteral("HomeScreen"));
    AppContext &context = services.context;
    connect(&context.vpnStatus(), &CellBase::changed, this, &HomeScreen::showStatus);
    connect(&context.traffic(), &CellBase::changed, this, &HomeScreen::showTraffic);
    connect(&context.locationInUse(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.servers(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.pinnedPing(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.pinging(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.settings(), &SettingsController::changed, this, &HomeScreen::showSettings);
    connect(&services.language, &CellBase::changed, this, &HomeScreen::retranslate);
    // Takes in the phase as it stands now; otherwise a tunnel already up when the page is created
    // would go unseen until its next change.
    trackSession(phase());
    // The body is built once the page knows its window and size (its first resize or show).
}

void HomeScreen::ensureBuilt()
{
    if (!m_built)
        buildBody(wantedBody());
}

void HomeScreen::showEvent(QShowEvent *event)
{
    ensureBuilt();
    QWidget::showEvent(event);
}

HomeScreen::~HomeScreen() = default;

// The address is read before the first wait, so the page that opens is the one known at the click,
// even if the engine's answer changes meanwhile. A refusal from the engine opens nothing.
QCoro::Task<> HomeScreen::openSignInPage()
{
    QPointer<HomeScreen> self(this);
    SingBoxEngine &engine = m_services.context.vpnEngine();
    const QUrl page = engine.signInPage();
    // The page may be destroyed while this coroutine is suspended. The operands run left to right,
    // so the guarded pointer is tested after the wait, when its answer counts.
    if (!co_await engine.allowSignInPage() || !self)
        co_return;
    co_await openWebPage(page);
}

bool HomeScreen::isStarting() const
{
    return m_tap->isStarting();
}

// The phase is read before the wait, and members are touched afterwards only if the page still
// exists. When the choice isn't stored, the switches are set back from the settings.
QCoro::Task<> HomeScreen::onModeToggled(ModeSwitchCard::Row row, bool on)
{
    QPointer<HomeScreen> self(this);
    const bool stored = co_await m_tap->toggleMode(row, on, phase());
    if (!stored && self)
        showSettings(); // show what holds
}

VpnPhase HomeScreen::phase() const
{
    return phaseOf(m_services.context.vpnStatus().value());
}

// Only a change of phase gets past the check, so a new stage within the same connect leaves the
// session start alone. The last phase begins empty, which equals no phase, so the first call goes
// through even for disconnected. The new start is worked out from the old one, so this must run
// once per change.
void HomeScreen::trackSession(VpnPhase now)
{
    if (m_lastPhase == now)
        return;
    m_lastPhase = now;
    m_sessionStart = sessionStartAfter(m_sessionStart, now, steadyNowMs());
}

void HomeScreen::showStatus()
{
    const auto &status = m_services.context.vpnStatus().value();
    const VpnPhase now = phaseOf(status);
    // Runs before the check for a body, so the session is followed even while nothing is built. It
    // also has to come before the clock is given its start further down.
    trackSession(now);
    if (!m_parts.root)
        return;
    const L &l = m_services.language.catalogue();
    const bool connected = now == VpnPhase::connected;
    const StatusLine line = statusLine(l, status);
    m_parts.pill->setStatus(line.text, line.colour, connected);
    m_parts.button->setPhase(now);
    m_parts.button->setHint(connected ? l.tapToDisconnect() : l.tapToConnect());
    m_parts.wave->setPhase(now);
    m_parts.clock->setStart(m_sessionStart);
    // The phone body keeps the clock present in every phase and shows or hides it together with
    // its label below; the desktop bodies have it present only while connected.
    m_parts.clock->setPresent(connected || m_body == Body::phone);
    const bool failed = now == VpnPhase::error;
    // The status can be read here without a test of its own: phaseOf turns a missing status into
    // disconnected, so an error phase means there is one.
    const QString error = failed ? errorText(l, status->code) : QString();
    if (m_parts.banner) {
        // The text is replaced only on a failure, so the banner keeps its last message as it
        // closes. The phone's error line is emptied and hidden instead.
        if (failed)
            m_parts.banner->setText(error);
        m_parts.banner->setOpen(failed);
    }
    if (m_parts.errorLine) {
        m_parts.errorLine->setText(error);
        m_parts.errorLine->setVisible(failed);
    }
    if (m_parts.protocolChip)
        m_parts.protocolChip->setVisible(connected);
    // The phase is tested first because a missing status has no stage to read; it counts as
    // disconnected and stops the test there.
    m_parts.signInPage->setVisible(now == VpnPhase::connecting && status->stage == VpnStage::signInRequired);
    if (m_parts.sessionLabel) {
        m_parts.sessionLabel->setVisible(connected);
        m_parts.clock->setVisible(connected);
    }
    showHeadline();
}

// Depends on both the phase and the location, so showStatus and showLocation each end by calling
// it. Without a connection it is the tagline at size 22. Connected to a server named Tokyo with
// code JP, the phone shows "Tokyo" at 30 and the desktop "Tokyo · JP" at 22.
void HomeScreen::showHeadline()
{
    if (!m_parts.root)
        return;
    const L &l = m_services.language.catalogue();
    const bool connected = phase() == VpnPhase::connected;
    const ServerNode &server = m_services.context.locationInUse().value();
    const bool phone = m_body == Body::phone;
    QString text = l.tagline();
    qreal size = 22;
    if (connected) {
        text = QString::fromStdString(server.name);
        if (phone)
            size = 30;
        else
            text += QStringLiteral(" \u00B7 ") + QString::fromStdString(server.cc);
    }
    m_parts.headline->setFont(zarnDisplay(m_parts.headline, size).font);
    m_parts.headline->setText(text);
    m_parts.headline->setAccessibleName(text);
}

void HomeScreen::showTraffic()
{
    if (!m_parts.root)
        return;
    const std::optional<TrafficStats> &record = m_services.context.traffic().value();
    // Without a record the tiles are written from a default one, so they don't keep the figures of
    // an earlier record.
    const TrafficStats traffic = record.value_or(TrafficStats{});
    m_parts.tiles[0]->setValue(QString::fromStdString(formatSessionBytes(traffic.downBytes)));
    m_parts.tiles[0]->setRates(traffic.downRates);
    m_parts.tiles[1]->setValue(QString::fromStdString(formatSessionBytes(traffic.upBytes)));
    m_parts.tiles[1]->setRates(traffic.upRates);
    // Each name is put together from the tile's current label and value, so this follows setValue.
    // The third tile is named in showLocation.
    for (std::size_t i = 0; i < 2; ++i) {
        StatTile *tile = m_parts.tiles[i];
        tile->setAccessibleName(tile->label() + QStringLiteral(": ") + tile->value());
    }
}

void HomeScreen::showLocation()
{
    if (!m_parts.root)
        return;
    AppContext &context = m_services.context;
    const L &l = m_services.language.catalogue();
    const ServerNode &server = context.locationInUse().value();
    // Worked out once and used for both the card and the latency tile, so the two can't disagree.
    const LatencyShown latency = shownLatency(server, context.pinnedPing().value(), context.pinging().value());
    const bool smart = context.settings().autoSelect();

    LocationCard::Content card;
    card.code = QString::fromStdString(server.cc);
    card.label = smart ? l.modeSmart() : l.locationsTitle();
    card.labelAccent = smart;
    // With no servers listed, the general title stands in for a server's name. If automatic choice
    // is off as well, label and name read the same.
    card.name = context.servers().value().empty() ? l.locationsTitle() : QString::fromStdString(server.name);
    card.latency = latency.text;
    card.latencyColour = latency.colour;
    m_parts.card->setContent(card);

    StatTile *tile = m_parts.tiles[2];
    tile->setValue(latency.text);
    tile->setAccent(latency.colour);
    // A value below kMinMeasuredPingMs earns no note however small it is, and 80 itself is already
    // too slow. In both cases the note is set to empty, which clears an earlier one.
    const bool great = latency.ms >= kMinMeasuredPingMs && latency.ms < 80;
    tile->setNote(great ? l.latencyGreat() : QString());
    tile->setAccessibleName(tile->label() + QStringLiteral(": ") + latency.text +
                            (great ? QStringLiteral(", ") + l.latencyGreat() : QString()));
    showHeadline();
}

// The smart and fixed rows are two views of one setting, so exactly one of them is on. The card's
// label follows the same setting, hence the call to showLocation at the end.
void HomeScreen::showSettings()
{
    if (!m_parts.root)
        return;
    const SettingsController &settings = m_services.context.settings();
    m_parts.modes->setChecked(ModeSwitchCard::routing, settings.chinaDirect());
    m_parts.modes->setChecked(ModeSwitchCard::smart, settings.autoSelect());
    m_parts.modes->setChecked(ModeSwitchCard::fixed, !settings.autoSelect());
    m_parts.modes->setChecked(ModeSwitchCard::ghost, settings.ghost());
    showLocation();
}

// Sets the fixed labels first and then runs the show methods. That order matters: the tiles'
// accessible names are built from their labels and would otherwise stay in the old language. The
// headline is redrawn through showStatus and showLocation.
void HomeScreen::retranslate()
{
    if (!m_parts.root)
        return;
    const L &l = m_services.language.catalogue();
    m_parts.button->setLabel(l.zarnSecure());
    m_parts.signInPage->setText(l.openSignInPage());
    m_parts.tiles[0]->setLabel(l.download());
    m_parts.tiles[1]->setLabel(l.upload());
    m_parts.tiles[2]->setLabel(l.latency());
    m_parts.modes->setTexts(ModeSwitchCard::routing, l.modeGlobal(), l.modeGlobalHint());
    m_parts.modes->setTexts(ModeSwitchCard::smart, l.modeSmart(), l.modeSmartHint());
    m_parts.modes->setTexts(ModeSwitchCard::fixed, l.modeFixed(), l.modeFixedHint());
    m_parts.modes->setTexts(ModeSwitchCard::ghost, l.modeGhost(), l.modeGhostHint());
    if (m_parts.protocolChip)
        m_parts.protocolChip->setText(l.protocolName().toUpper());
    if (m_parts.sessionLabel)
        m_parts.sessionLabel->setText(l.sessionDuration().toUpper());
    if (m_parts.clock)
        m_parts.clock->setAccessibleDescription(l.sessionDuration());
    showStatus();
    showTraffic();
    showLocation();
}

} // namespace zarn
