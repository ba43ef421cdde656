/*
 * Keeps a tray icon, its menu and its tooltip in line with the VPN status, and runs the way out of
 * the application. Status changes reach onStatus(), which caches the phase and a few stages;
 * rebuildMenu() works from that cache, and the tray gets neither icon nor menu before showIcon().
 * The window's close request, the menu's quit entry and the quit hook all meet in requestQuit().
 * It asks once however many requests are waiting, and then quitCompletely() stops the tunnel
 * before it destroys the window.
 */
#include "app/widgets/tray/tray_integration.h"

#include "app/core/state/app_context.h"
#include "app/core/state/finishes_within.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/quit_hook.h"
#include "app/foundation/zarn_scheme.h"
#include "app/widgets/marks/zarn_mark.h"
#include "app/widgets/overlay/overlay_layer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <utility>

namespace zarn {

namespace {

QIcon baseTrayIcon()
{
    const QString bundled =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/branding/tray.ico"));
    if (QFileInfo::exists(bundled)) {
        QIcon icon(bundled);
        // A file that exists but cannot be read as an icon has no sizes; the mark is painted
        // instead.
        if (!icon.availableSizes().isEmpty())
            return icon;
    }
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        paintZarnMark(p, QRectF(0, 0, size, size), 1.0, true, false);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// Only connected and connecting add a dot; every other phase gets the plain icon. onStatus()
// relies on this when it decides whether the icon has to change.
QIcon trayIconFor(VpnPhase phase)
{
    const QIcon base = baseTrayIcon();
    std::optional<QColor> dot;
    if (phase == VpnPhase::connected)
        dot = QColor::fromRgb(tone::green);
    else if (phase == VpnPhase::connecting)
        dot = QColor::fromRgb(tone::amber);
    if (!dot)
        return base;
    QIcon icon;
    for (const int size : {16, 20, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // At size 16 the radius is 3.2 and the centre 16 - 3.2 - 0.32 = 12.48, so the dot ends
        // 0.32 px short of the edge before its outline. The outline would be 0.96 wide there and
        // is held at 1.
        const qreal r = size * 0.2;
        const QPointF centre(size - r - size * 0.02, size - r - size * 0.02);
        p.setPen(QPen(QColor(0x07, 0x09, 0x0D), std::max(1.0, size * 0.06)));
        p.setBrush(*dot);
        p.drawEllipse(centre, r, r);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The first answer stands. It is stored before the waiters resume, and the list is emptied first
// so that none is resumed twice.
void TrayIntegration::PendingAnswer::complete(bool value)
{
    if (done)
        return;
    done = true;
    answer = value;
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        waiter.resume();
}

TrayIntegration::TrayIntegration(AppServices &services, app::TrayFacility &tray, Timing timing,
                                 QWidget *parent)
    : WrappingView(parent), m_services(services), m_tray(tray), m_timing(timing)
{
    setObjectName(QStringLiteral("TrayIntegration"));
    installQuitHook(this, [this] { return requestQuit(); });
    connect(&tray, &app::TrayFacility::clicked, this, &TrayIntegration::showWindow);
    connect(&tray, &app::TrayFacility::menuItemClicked, this, &TrayIntegration::onMenuItem);
    connect(&services.window, &app::WindowFacility::closeRequested, this, [this] { requestQuit(); });
    AppContext &context = services.context;
    connect(&context.vpnStatus(), &CellBase::changed, this, &TrayIntegration::onStatus);
    // The location's name appears only in the connected status line and tooltip, so in other
    // phases a change needs no new menu.
    connect(&context.locationInUse(), &CellBase::changed, this, [this] {
        if (m_iconShown && m_phase == VpnPhase::connected)
            rebuildMenu();
    });
    // changed() reports later changes only, so a status that is already there is read here.
    if (const auto &status = context.vpnStatus().value())
        m_phase = status->phase;
}

TrayIntegration::~TrayIntegration()
{
    removeQuitHook(this);
    // Resumes the requests that joined an open question. With false they end without going on to
    // quitCompletely(). The local pointer keeps the shared answer alive while they run.
    if (const std::shared_ptr<PendingAnswer> pending = std::exchange(m_pendingConfirm, nullptr))
        pending->complete(false);
}

// The ids are what onMenuItem() compares. The status row's id has no branch there, so it only
// informs, and the toggle row keeps one id under both labels because toggleConnection() goes by
// the phase.
QList<app::TrayMenuItem> TrayIntegration::menuFor(VpnPhase phase, const QString &serverName,
                                                   const QString &connectingLine)
{
    using Item = app::TrayMenuItem;
    QString status = QStringLiteral("Not connected");
    if (phase == VpnPhase::connected)
        status = QStringLiteral("Connected · ") + serverName;
    else if (phase == VpnPhase::connecting)
        status = connectingLine.isEmpty() ? QStringLiteral("Connecting…") : connectingLine;
    return {
        Item{QStringLiteral("status"), status, Item::Kind::Action, false, false},
        Item{QString(), QString(), Item::Kind::Separator, false, false},
        Item{QStringLiteral("toggle"),
             phase == VpnPhase::connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"),
             Item::Kind::Action, true, false},
        Item{QStringLiteral("show"), QStringLiteral("Open Zarn"), Item::Kind::Action, true, false},
        Item{QString(), QString(), Item::Kind::Separator, false, false},
        Item{QStringLiteral("quit"), QStringLiteral("Quit Zarn VPN"), Item::Kind::Action, true, false},
    };
}

QString TrayIntegration::toolTipFor(VpnPhase phase, const QString &serverName)
{
    if (phase == VpnPhase::connected)
        return QStringLiteral("Zarn VPN · ") + serverName;
    return QStringLiteral("Zarn VPN");
}

QString TrayIntegration::locationName() const
{
    return QString::fromStdString(m_services.context.locationInUse().value().name);
}

void TrayIntegration::showIcon()
{
    if (std::exchange(m_iconShown, true))
        return;
    initTray();
}

void TrayIntegration::initTray()
{
    m_tray.setIcon(trayIconFor(m_phase));
    m_tray.setToolTip(QStringLiteral("Zarn VPN"));
    // This also sets the tooltip, so a tray first shown while connected names the server at once.
    rebuildMenu();
    m_tray.show();
}

void TrayIntegration::onStatus()
{
    const auto &status = m_services.context.vpnStatus().value();
    const VpnPhase phase = status ? status->phase : VpnPhase::disconnected;
    // A tunnel brought back by itself, or waiting for the network, says so in the menu.
    const std::optional<VpnStage> stage = status ? status->stage : std::nullopt;
    // Other stages count as none, so moving between them does not rebuild the menu. Going from
    // reconnecting to waitingForNetwork within the connecting phase does, and leaves the icon as
    // it is.
    const bool ownLine = stage == VpnStage::reconnecting || stage == VpnStage::waitingForNetwork ||
                         stage == VpnStage::signInRequired;
    const std::optional<VpnStage> shownStage = ownLine ? stage : std::nullopt;
    const bool stageChanged = std::exchange(m_stage, shownStage) != shownStage;
    if (phase == m_phase) {
        if (stageChanged && m_iconShown)
            rebuildMenu();
        return;
    }
    // Going from disconnected to error, for instance, changes the menu but not the icon.
    const bool iconChanges = phase == VpnPhase::connected || phase == VpnPhase::connecting ||
                             m_phase == VpnPhase::connected || m_phase == VpnPhase::connecting;
    // Stored even while the icon is not shown, so that showIcon() later starts from the current
    // phase. rebuildMenu() reads it too, so it must be set before that call.
    m_phase = phase;
    if (!m_iconShown)
        return;
    if (iconChanges)
        m_tray.setIcon(trayIconFor(phase));
    rebuildMenu();
}

void TrayIntegration::rebuildMenu()
{
    const QString name = locationName();
    QString connectingLine;
    if (m_stage == VpnStage::reconnecting)
        connectingLine = m_services.language.catalogue().stageReconnecting();
    else if (m_stage == VpnStage::waitingForNetwork)
        connectingLine = m_services.language.catalogue().stageWaitingForNetwork();
    else if (m_stage == VpnStage::signInRequired)
        connectingLine = m_services.language.catalogue().stageSignInRequired();
    m_tray.setMenu(menuFor(m_phase, name, connectingLine));
    m_tray.setToolTip(toolTipFor(m_phase, name));
}

void TrayIntegration::showWindow()
{
    m_services.window.show();
    m_services.window.focus();
}

void TrayIntegration::onMenuItem(const QString &id)
{
    if (id == QLatin1String("toggle"))
        toggleConnection();
    else if (id == QLatin1String("show"))
        showWindow();
    else if (id == QLatin1String("quit"))
        requestQuit();
}

QCoro::Task<> TrayIntegration::toggleConnection()
{
    AppContext &context = m_services.context;
    // The cached phase decides, not the label that was clicked. While the tunnel is connecting or
    // disconnecting the request is dropped. Nothing after the waits below touches this object, so
    // it may go while they last.
    switch (m_phase) {
    case VpnPhase::connected:
        context.userStopped = true;
        context.repingAfterStop = true;
        co_await stopZarnTunnel(context);
        break;
    case VpnPhase::disconnected:
    case VpnPhase::error:
        context.userStopped = false;
        try {
            co_await startZarnTunnel(context);
        } catch (...) {
            // The failure shows through the published status; the tray has no message of its own.
        }
        break;
    case VpnPhase::connecting:
    case VpnPhase::disconnecting:
        break;
    }
}

// When two requests share one question and the answer is yes, both reach quitCompletely(); the
// first sets m_quitting and the second returns at once. This object may be deleted during the
// wait, so self is checked before anything else is used.
QCoro::Task<> TrayIntegration::requestQuit()
{
    if (m_quitting)
        co_return;
    QPointer<TrayIntegration> self(this);
    const bool confirmed = co_await confirmQuit();
    if (!self || !confirmed)
        co_return;
    co_await quitCompletely();
}

QCoro::Task<bool> TrayIntegration::confirmQuit()
{
    if (m_quitting)
        co_return false;
    if (m_pendingConfirm) {
        // A named awaiter: GCC 12 destroys a braced temporary awaited in a co_return statement twice,
        // which released the shared answer once per waiter too many.
        PendingAwaiter awaiter{m_pendingConfirm};
        const bool answer = co_await awaiter;
        co_return answer;
    }
    const auto pending = std::make_shared<PendingAnswer>();
    // Published before the window is shown and the question asked, so that a request arriving
    // meanwhile joins this one instead of opening a second dialog.
    m_pendingConfirm = pending;
    QPointer<TrayIntegration> self(this);
    bool answer = false;
    try {
        showWindow();
        if (window()) {
            const L &l = m_services.language.catalogue();
            answer = co_await askToConfirm(m_services.overlay, l.quitConfirmTitle(), l.quitConfirmBody(),
                                           l.cancel(), l.quitConfirmAction());
        }
    } catch (...) {
        // A failure to ask counts as no. Catching it here also lets complete() run below, without
        // which the joined requests would stay suspended.
        answer = false;
    }
    pending->complete(answer);
    // The waiters resumed just above may have carried the quit further, so self is checked before
    // the member is read.
    if (self && m_pendingConfirm == pending)
        m_pendingConfirm.reset();
    co_return answer;
}

QCoro::Task<> TrayIntegration::quitCompletely()
{
    if (m_quitting)
        co_return;
    // Set before the wait, so that requests coming in while the tunnel stops return at once.
    m_quitting = true;
    QPointer<TrayIntegration> self(this);
    co_await finishesWithin(stopZarnTunnel(m_services.context), m_timing.stopLimit);
    if (!self)
        co_return;
    m_tray.hide();
    m_services.window.setPreventClose(false);
    // The host stops the core again as the window goes, and leaves its loop with exit code 0.
    m_services.window.destroy();
}

} // namespace zarn
