/*
 * Drives the host's top-level widget for the application and watches its events through an event
 * filter. Until finishStartup runs, show, hide and minimise only record a wish; afterwards they
 * act on the widget. A close request, whether from the user or from close(), arrives at the
 * filter, which either lets it pass or swallows it and emits closeRequested. The filter also turns
 * state and theme changes into signals.
 */
#include "host/runtime_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWindow>

namespace zarn::host {

RuntimeWindow::RuntimeWindow(QWidget &window) : m_window(window), m_maximised(window.isMaximized())
{
    m_window.installEventFilter(this);
    connect(&m_scheme, &DesktopScheme::changed, this, &RuntimeWindow::systemColorSchemeChanged);
}

RuntimeWindow::~RuntimeWindow()
{
    m_window.removeEventFilter(this);
}

void RuntimeWindow::finishStartup()
{
    if (m_started)
        return;
    m_started = true;
    // The last wish wins: minimise() followed by hide() leaves the window hidden, since neither
    // branch matches.
    if (m_wish == Wish::shown)
        bringToFront();
    else if (m_wish == Wish::minimised)
        m_window.showMinimized();
}

void RuntimeWindow::setFrameless(bool frameless)
{
    if (m_window.windowFlags().testFlag(Qt::FramelessWindowHint) == frameless)
        return;
    const bool visible = m_window.isVisible();
    m_window.setWindowFlag(Qt::FramelessWindowHint, frameless);
    // New flags re-create the native window hidden.
    if (visible)
        m_window.show();
}

void RuntimeWindow::setTitle(const QString &title)
{
    m_window.setWindowTitle(title);
}

void RuntimeWindow::setBackgroundColor(const QColor &color)
{
    QPalette palette = m_window.palette();
    palette.setColor(QPalette::Window, color);
    m_window.setPalette(palette);
    m_window.setAutoFillBackground(true);
}

void RuntimeWindow::setMinimumSize(QSize size)
{
    m_window.setMinimumSize(size);
}

void RuntimeWindow::resize(QSize size)
{
    m_window.resize(size);
}

void RuntimeWindow::center()
{
    QScreen *screen = m_window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar, and move() places the frame's corner. An 800x600 frame in
    // a 1920x1040 area at 0,0 gets its centre at 959,519 and its corner at 560,220.
    QRect frame = m_window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window.move(frame.topLeft());
}

void RuntimeWindow::show()
{
    if (!m_started) {
        m_wish = Wish::shown;
        return;
    }
    // Only the minimised bit is cleared, so a maximised window comes back maximised.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
}

void RuntimeWindow::hide()
{
    if (!m_started) {
        m_wish = Wish::hidden;
        return;
    }
    m_window.hide();
}

void RuntimeWindow::focus()
{
    // Before the first show the start gives the focus anyway.
    if (m_started && m_window.isVisible())
        bringToFront();
}

bool RuntimeWindow::isVisible() const
{
    return m_window.isVisible();
}

bool RuntimeWindow::isActive() const
{
    return m_window.isActiveWindow();
}

void RuntimeWindow::minimise()
{
    if (!m_started) {
        m_wish = Wish::minimised;
        return;
    }
    m_window.showMinimized();
}

void RuntimeWindow::maximise()
{
    m_window.showMaximized();
}

void RuntimeWindow::restore()
{
    m_window.showNormal();
}

bool RuntimeWindow::isMaximised() const
{
    return m_window.isMaximized();
}

bool RuntimeWindow::startDrag()
{
    // Null until the native window exists; the drag is then refused with false.
    QWindow *handle = m_window.windowHandle();
    return handle && handle->startSystemMove();
}

bool RuntimeWindow::startResize(Qt::Edges edges)
{
    QWindow *handle = m_window.windowHandle();
    return edges != Qt::Edges{} && handle && handle->startSystemResize(edges);
}

bool RuntimeWindow::close()
{
    return m_window.close();
}

void RuntimeWindow::setPreventClose(bool prevent)
{
    m_preventClose = prevent;
}

void RuntimeWindow::destroy()
{
    // Set before close(), so the filter lets this close through even while closing is prevented;
    // it is not reset.
    m_destroying = true;
    m_window.close();
}

bool RuntimeWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != &m_window)
        return false;
    switch (event->type()) {
    case QEvent::Close:
        if (m_preventClose && !m_destroying) {
            // The application's quit flow decides; the window stays as it is.
            event->ignore();
            emit closeRequested();
            // Consumed here, so the window's own closeEvent does not run, and the ignored event
            // makes close() return false.
            return true;
        }
        break;
    case QEvent::ThemeChange:
        m_scheme.refresh();
        break;
    case QEvent::WindowStateChange:
        // This event also comes for minimising and full screen; comparing with the last known
        // value emits only on a real change.
        if (m_window.isMaximized() != m_maximised) {
            m_maximised = m_window.isMaximized();
            emit maximisedChanged(m_maximised);
        }
        break;
    default:
        break;
    }
    return false;
}

void RuntimeWindow::bringToFront()
{
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

} // namespace zarn::host
