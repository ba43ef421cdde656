#include "host/main_window.h"

#include "host/qt_ui_post.h"
#include "platform/platform.h"

#include <QCloseEvent>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace zarn::host {

namespace {
constexpr QPoint kOrigin{10, 10};
constexpr QSize kSize{1040, 720};
// Painted behind everything from the first frame, so the window never flashes white.
constexpr QColor kBackground{11, 26, 36};
} // namespace

MainWindow::MainWindow(AppEntry appEntry, CorePaths corePaths, HelperCommand helperCommand)
    : m_supervisor(std::move(corePaths)), m_windowFacility(*this)
{
    setWindowTitle(QStringLiteral("Zarn VPN"));
    move(kOrigin);
    resize(kSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kBackground);
    setPalette(palette);
    setAutoFillBackground(true);
    applyTitleBarTheme();

    const auto post = makeQtUiPost(*this);
    m_messengers = channel::makeMessengerPair(post);
    // The application's first calls may already be on their way once it starts.
    m_tunnelChannels = ServeTunnelChannels(*m_messengers.host, m_supervisor, post, std::move(helperCommand));

    m_content = new QWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);

    app::AppRuntime runtime{*m_messengers.app, m_windowFacility, m_trayFacility, m_screenFacility, m_content,
                            &m_networkFacility};
    appEntry(runtime);

    // Polished now, laid out at the show: the first frame is the finished content.
    ensurePolished();
    QTimer::singleShot(0, this, &MainWindow::revealWhenReady);
}

MainWindow::~MainWindow()
{
    // Nobody reaches the application from outside while it goes.
    m_control.reset();
    releaseTunnel();
    // The application's widgets may hold channels and facility connections: they go first.
    delete m_content;
    m_content = nullptr;
    m_supervisor.StopCore();
}

void MainWindow::serveControl(platform::LocalListenerHandle listener)
{
    m_control = std::make_unique<ControlServer>(std::move(listener), *m_messengers.host, makeQtUiPost(*this));
}

void MainWindow::revealWhenReady()
{
    create();
    windowHandle()->installEventFilter(this);
    m_windowFacility.finishStartup();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A close that gets here was allowed: the window is going away for good, and the core with it.
    // The channels stay until this object is torn down: a stop the application sends late is still
    // answered.
    if (m_tunnelChannels)
        m_tunnelChannels->StopCoreAndWait();
    event->accept();
    emit windowClosed();
}

void MainWindow::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ThemeChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        applyTitleBarTheme();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_firstFrameSeen && watched == windowHandle() && event->type() == QEvent::Expose &&
        windowHandle()->isExposed()) {
        m_firstFrameSeen = true;
        windowHandle()->removeEventFilter(this);
        // The expose is drawn while it is handled; report once that is done.
        QTimer::singleShot(0, this, &MainWindow::firstFrameShown);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::applyTitleBarTheme()
{
    const std::optional<bool> light = platform::appsUseLightTheme();
    if (light)
        platform::setDarkTitleBar(static_cast<std::uintptr_t>(winId()), !*light);
}

void MainWindow::releaseTunnel()
{
    if (!m_tunnelChannels)
        return;
    m_tunnelChannels->StopCoreAndWait();
    m_tunnelChannels.reset();
}

} // namespace zarn::host
