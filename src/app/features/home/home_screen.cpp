#include "app/features/home/home_screen.h"

#include "app/core/api/api_exception.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/core/tunnel/session_meter.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/features/home/error_banner.h"
#include "app/features/home/home_texts.h"
#include "app/features/home/location_card.h"
#include "app/features/home/session_clock.h"
#include "app/features/home/status_pill.h"
#include "app/features/shell/desktop_shell.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/foundation/theme.h"
#include "app/widgets/clear_scroll_area.h"
#include "app/widgets/latency/latency_display.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/stat_tile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zarn {

namespace {

constexpr int kPhoneButton = 248;
constexpr int kClockSlot = 44;
constexpr int kMinButton = 160;
constexpr int kMaxButton = 240;
constexpr int kStackedMargins = 30; // top and bottom of the stacked body
constexpr int kStackedSpacing = 12;
constexpr int kMinStripHeight = 150;

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The content in a scroll area that shows the page behind both.
QScrollArea *clearScroll(QWidget *content)
{
    QScrollArea *scroll = clearScrollArea();
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // after setWidget, which turns it on
    return scroll;
}

// Where the connect button sits. It draws the button's keyboard focus as a ring just outside its
// ticks (the button itself draws none).
class ButtonSlot : public QWidget {
public:
    ButtonSlot(ConnectButton *button, QWidget *parent) : QWidget(parent), m_button(button)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(button, 0, Qt::AlignCenter);
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!showsKeyboardFocus(m_button))
            return;
        const QRectF box = m_button->geometry();
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.65f);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        const qreal r = box.width() / 2 - 2;
        p.drawEllipse(box.center(), r, r);
    }

private:
    ConnectButton *m_button;
};

QLabel *displayLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    setTone(label, "display");
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

HomeScreen::HomeScreen(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("HomeScreen"));
    AppContext &context = services.context;
    connect(&context.vpnStatus(), &CellBase::changed, this, &HomeScreen::showStatus);
    connect(&context.traffic(), &CellBase::changed, this, &HomeScreen::showTraffic);
    connect(&context.selectedServer(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.servers(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.pinnedPing(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.pinging(), &CellBase::changed, this, &HomeScreen::showLocation);
    connect(&context.settings(), &SettingsController::changed, this, &HomeScreen::showSettings);
    connect(&services.language, &CellBase::changed, this, &HomeScreen::retranslate);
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

VpnPhase HomeScreen::phase() const
{
    return phaseOf(m_services.context.vpnStatus().value());
}

HomeScreen::Body HomeScreen::wantedBody() const
{
    const QWidget *top = window();
    const int windowWidth = top && top != this ? top->width() : width();
    if (windowWidth < DesktopShell::kWideFrom)
        return Body::phone;
    return width() >= kSplitFrom ? Body::split : Body::stacked;
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const Body wanted = wantedBody();
    if (!m_built || wanted != m_body)
        buildBody(wanted);
    fitStrip();
    if (m_parts.root)
        m_parts.root->setGeometry(rect());
}

void HomeScreen::fitStrip()
{
    // On a short page the strip gives up height before the button would run into the clock.
    if (!m_parts.strip || !m_parts.left)
        return;
    const int room = height() - kStackedMargins - kStackedSpacing - m_parts.left->minimumSizeHint().height();
    m_parts.strip->setFixedHeight(std::clamp(room, kMinStripHeight, kStripHeight));
}

void HomeScreen::buildBody(Body body)
{
    if (m_built && body == m_body)
        return;
    m_built = true;
    m_body = body;
    if (m_parts.root) {
        m_parts.root->hide();
        m_parts.root->deleteLater();
    }
    m_parts = Parts{};

    if (body == Body::phone) {
        // The waves run the full width of the page; everything else keeps its side margins.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 16, 0, 24);
        column->setSpacing(0);
        column->addWidget(buildStatusColumn(true));
        auto *lower = new QWidget(content);
        auto *lowerColumn = new QVBoxLayout(lower);
        lowerColumn->setContentsMargins(18, 16, 18, 0);
        lowerColumn->setSpacing(0);
        lowerColumn->addWidget(buildStats(8));
        lowerColumn->addSpacing(16);
        m_parts.card = new LocationCard(lower);
        lowerColumn->addWidget(m_parts.card);
        lowerColumn->addSpacing(14);
        m_parts.modes = new ModeSwitchCard(lower);
        lowerColumn->addWidget(m_parts.modes);
        column->addWidget(lower);
        column->addStretch(1);
        m_parts.root = clearScroll(content);
    } else {
        // The waves lie behind the whole page, so they meet no edge but the page's own.
        auto *page = new QWidget;
        auto *left = new QWidget(page);
        auto *leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        leftColumn->setSpacing(0);
        leftColumn->addWidget(buildStatusColumn(false), 1);
        leftColumn->addSpacing(12);
        leftColumn->addWidget(buildStats(10));
        if (body == Body::split) {
            auto *row = new QHBoxLayout(page);
            row->setContentsMargins(28, 22, 28, 24);
            row->setSpacing(24);
            row->addWidget(left, 11);
            row->addWidget(clearScroll(buildSideCards()), 9);
        } else {
            auto *column = new QVBoxLayout(page);
            column->setContentsMargins(24, 18, 24, kStackedMargins - 18);
            column->setSpacing(kStackedSpacing);
            column->addWidget(left, 1);
            auto *strip = clearScroll(buildSideCards());
            strip->setFixedHeight(kStripHeight);
            column->addWidget(strip);
            m_parts.strip = strip;
            m_parts.left = left;
        }
        m_parts.wave = new ConnectionWave;
        m_parts.wave->setChild(page);
        m_parts.wave->layout()->setAlignment(page, Qt::Alignment());
        m_parts.root = m_parts.wave;
    }

    m_parts.root->setParent(this);
    fitStrip();
    m_parts.root->setGeometry(rect());

    connect(m_parts.button, &QAbstractButton::clicked, this, [this] { onConnectTap(); });
    connect(m_parts.card, &QAbstractButton::clicked, this,
            [this] { m_services.router.go(Route::locations); });
    connect(m_parts.modes, &ModeSwitchCard::toggled, this,
            [this](ModeSwitchCard::Row row, bool on) { onModeToggled(row, on); });

    retranslate();
    showStatus();
    showTraffic();
    showSettings();
    m_parts.root->show();
}

QWidget *HomeScreen::buildStatusColumn(bool phone)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Qt::Alignment across = phone ? Qt::AlignHCenter : Qt::AlignLeft;

    m_parts.pill = new StatusPill(column);
    layout->addWidget(m_parts.pill, 0, across);
    layout->addSpacing(phone ? 14 : 12);

    m_parts.headline = displayLabel(column);
    m_parts.headline->setAlignment(phone ? Qt::AlignHCenter : Qt::AlignLeft);
    m_parts.headline->setWordWrap(phone);
    if (phone)
        m_parts.headline->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(m_parts.headline);

    if (phone) {
        m_parts.protocolChip = new QLabel(column);
        m_parts.protocolChip->setObjectName(QStringLiteral("ProtocolChip"));
        QFont chip = zarnFont(10.5, QFont::Bold);
        chip.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        m_parts.protocolChip->setFont(chip);
        // The one chip of the page: green on a faint green pill in both themes.
        m_parts.protocolChip->setStyleSheet(QStringLiteral(
            "QLabel { color: #3DDBA6; background: rgba(61, 219, 166, 0.10);"
            " border: 1px solid rgba(61, 219, 166, 0.40); border-radius: 11px; padding: 3px 12px; }"));
        layout->addSpacing(8);
        layout->addWidget(m_parts.protocolChip, 0, Qt::AlignHCenter);

        m_parts.errorLine = new QLabel(column);
        m_parts.errorLine->setObjectName(QStringLiteral("ErrorLine"));
        setTone(m_parts.errorLine, "error");
        m_parts.errorLine->setFont(zarnFont(13, QFont::Medium));
        m_parts.errorLine->setWordWrap(true);
        m_parts.errorLine->setAlignment(Qt::AlignHCenter);
        m_parts.errorLine->setContentsMargins(18, 0, 18, 0);
        layout->addSpacing(6);
        layout->addWidget(m_parts.errorLine);
    } else {
        layout->addSpacing(10);
        m_parts.banner = new ErrorBanner(column);
        layout->addWidget(m_parts.banner, 0, Qt::AlignLeft);
    }

    m_parts.button = new ConnectButton;
    m_parts.button->setObjectName(QStringLiteral("ConnectButton"));
    if (phone) {
        m_parts.wave = new ConnectionWave(column);
        m_parts.button->setDiameter(kPhoneButton);
        auto *slot = new ButtonSlot(m_parts.button, nullptr);
        slot->setFixedSize(m_parts.button->sizeHint());
        m_parts.wave->setChild(slot);
        m_parts.wave->setFixedHeight(m_parts.button->sizeHint().height() + 24);
        layout->addWidget(m_parts.wave);
    } else {
        m_parts.buttonSlot = new ButtonSlot(m_parts.button, column);
        // Never shorter than the smallest button with its pulse ring.
        m_parts.buttonSlot->setMinimumHeight(kMinButton + 2 * ConnectButton::overhang(kMinButton) + 8);
        m_parts.buttonSlot->installEventFilter(this);
        layout->addWidget(m_parts.buttonSlot, 1);
    }

    if (phone) {
        m_parts.sessionLabel = new QLabel(column);
        m_parts.sessionLabel->setObjectName(QStringLiteral("SessionLabel"));
        QFont small = zarnFont(10.5, QFont::Bold);
        small.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
        m_parts.sessionLabel->setFont(small);
        setTone(m_parts.sessionLabel, "muted");
        layout->addWidget(m_parts.sessionLabel, 0, Qt::AlignHCenter);
        layout->addSpacing(2);
        m_parts.clock = new SessionClock(30, column);
        layout->addWidget(m_parts.clock);
    } else {
        m_parts.clock = new SessionClock(26, column);
        m_parts.clock->setFixedHeight(kClockSlot);
        layout->addWidget(m_parts.clock);
    }
    return column;
}

QWidget *HomeScreen::buildStats(int spacing)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    const char16_t icons[] = {icon::south, icon::north, icon::speed};
    for (std::size_t i = 0; i < m_parts.tiles.size(); ++i) {
        auto *tile = new StatTile(row);
        tile->setIcon(icon::glyph(icons[i]));
        layout->addWidget(tile, 1);
        m_parts.tiles[i] = tile;
    }
    m_parts.tiles[0]->setObjectName(QStringLiteral("DownloadTile"));
    m_parts.tiles[1]->setObjectName(QStringLiteral("UploadTile"));
    m_parts.tiles[2]->setObjectName(QStringLiteral("LatencyTile"));
    m_parts.tiles[1]->setAccent(QColor::fromRgb(tone::blue));
    m_parts.tiles[0]->setRates(std::vector<double>{});
    m_parts.tiles[1]->setRates(std::vector<double>{});
    // One height for the row: the traffic tiles carry a curve, the latency tile a badge at most.
    int height = 0;
    for (StatTile *tile : m_parts.tiles)
        height = std::max(height, tile->sizeHint().height());
    for (StatTile *tile : m_parts.tiles)
        tile->setFixedHeight(height);
    // Contents sit at the top of a tile that is taller than they need.
    for (StatTile *tile : m_parts.tiles)
        if (auto *box = qobject_cast<QBoxLayout *>(tile->layout()))
            box->addStretch(1);
    return row;
}

QWidget *HomeScreen::buildSideCards()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_parts.card = new LocationCard(content);
    column->addWidget(m_parts.card);
    m_parts.modes = new ModeSwitchCard(content);
    column->addWidget(m_parts.modes);
    column->addStretch(1);
    return content;
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parts.buttonSlot && event->type() == QEvent::Resize && m_parts.button) {
        const int h = m_parts.buttonSlot->height();
        m_parts.button->setDiameter(std::clamp(static_cast<int>(std::lround(0.74 * h)), kMinButton, kMaxButton));
    }
    return QWidget::eventFilter(watched, event);
}

void HomeScreen::trackSession(VpnPhase now)
{
    if (m_lastPhase == now)
        return;
    m_lastPhase = now;
    if (now == VpnPhase::connected) {
        if (!m_sessionStart)
            m_sessionStart = steadyNowMs();
    } else {
        m_sessionStart.reset();
    }
}

void HomeScreen::showStatus()
{
    const auto &status = m_services.context.vpnStatus().value();
    const VpnPhase now = phaseOf(status);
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
    m_parts.clock->setPresent(connected || m_body == Body::phone);
    const bool failed = now == VpnPhase::error;
    const QString error = failed ? errorText(l, status->code) : QString();
    if (m_parts.banner) {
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
    if (m_parts.sessionLabel) {
        m_parts.sessionLabel->setVisible(connected);
        m_parts.clock->setVisible(connected);
    }
    showHeadline();
}

void HomeScreen::showHeadline()
{
    if (!m_parts.root)
        return;
    const L &l = m_services.language.catalogue();
    const bool connected = phase() == VpnPhase::connected;
    const ServerNode &server = m_services.context.selectedServer().value();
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
    const TrafficStats traffic = record.value_or(TrafficStats{});
    m_parts.tiles[0]->setValue(QString::fromStdString(formatSessionBytes(traffic.downBytes)));
    m_parts.tiles[0]->setRates(traffic.downRates);
    m_parts.tiles[1]->setValue(QString::fromStdString(formatSessionBytes(traffic.upBytes)));
    m_parts.tiles[1]->setRates(traffic.upRates);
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
    const ServerNode &server = context.selectedServer().value();
    const LatencyShown latency = shownLatency(server, context.pinnedPing().value(), context.pinging().value());
    const bool smart = context.settings().autoSelect();

    LocationCard::Content card;
    card.code = QString::fromStdString(server.cc);
    card.label = smart ? l.modeSmart() : l.locationsTitle();
    card.labelAccent = smart;
    card.name = context.servers().value().empty() ? l.locationsTitle() : QString::fromStdString(server.name);
    card.latency = latency.text;
    card.latencyColour = latency.colour;
    m_parts.card->setContent(card);

    StatTile *tile = m_parts.tiles[2];
    tile->setValue(latency.text);
    tile->setAccent(latency.colour);
    const bool great = latency.ms >= kMinMeasuredPingMs && latency.ms < 80;
    tile->setNote(great ? l.latencyGreat() : QString());
    tile->setAccessibleName(tile->label() + QStringLiteral(": ") + latency.text +
                            (great ? QStringLiteral(", ") + l.latencyGreat() : QString()));
    showHeadline();
}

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

void HomeScreen::retranslate()
{
    if (!m_parts.root)
        return;
    const L &l = m_services.language.catalogue();
    m_parts.button->setLabel(l.zarnSecure());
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

QCoro::Task<> HomeScreen::onConnectTap()
{
    const VpnPhase tapped = phase();
    // Everything the tap needs outlives the page; the page itself may go while we wait.
    AppContext &context = m_services.context;
    OverlayLayer &overlay = m_services.overlay;
    LanguageCell &language = m_services.language;
    QPointer<HomeScreen> self(this);

    if (tapped == VpnPhase::disconnecting)
        co_return;
    if (tapped == VpnPhase::connecting || tapped == VpnPhase::connected) {
        context.userStopped = true;
        context.repingAfterStop = true;
        co_await stopZarnTunnel(context);
        co_return;
    }
    if (m_starting)
        co_return; // one start at a time from this page
    m_starting = true;

    const QString helpKey = QString::fromLatin1(kHelpAcceptedKey);
    if (!context.preferences().getBool(helpKey).value_or(false)) {
        const L &l = language.catalogue();
        const bool accepted =
            co_await askToConfirm(overlay, l.vpnHelpTitle(), l.vpnHelpBody(), l.cancel(), l.vpnHelpConfirm());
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

    context.userStopped = false;
    std::optional<std::string> failure;
    try {
        co_await startZarnTunnel(context);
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
    if (const std::optional<QString> message = connectFailureMessage(language.catalogue(), *failure))
        overlay.showMessage(*message);
}

QCoro::Task<> HomeScreen::onModeToggled(ModeSwitchCard::Row row, bool on)
{
    const VpnPhase tapped = phase();
    AppContext &context = m_services.context;
    SettingsController &settings = context.settings();
    QPointer<HomeScreen> self(this);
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
        // The setting could not be stored: show what holds.
        if (self)
            showSettings();
        co_return;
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
}

} // namespace zarn
