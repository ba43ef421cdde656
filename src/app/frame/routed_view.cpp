/*
 * Turns router changes into one visible top widget that fills the view. Until start() sets
 * m_started, location signals are ignored. Afterwards showLocation() builds a page for each new
 * route, and setTop() swaps the top widget and deletes the old one once control is back in the
 * event loop.
 */
#include "app/frame/routed_view.h"

#include "app/features/shell/desktop_shell.h"
#include "app/foundation/app_services.h"
#include "app/frame/route_pages.h"
#include "app/foundation/router.h"

namespace zarn {

RoutedView::RoutedView(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("RoutedView"));
    connect(&services.router, &Router::locationChanged, this, &RoutedView::showLocation);
}

void RoutedView::start()
{
    if (m_started)
        return;
    m_started = true;
    showLocation();
}

DesktopShell *RoutedView::shell() const
{
    return m_shell;
}

void RoutedView::showLocation()
{
    if (!m_started)
        return;
    const Route route = m_services.router.route();
    if (m_shown == route)
        return;
    m_shown = route;
    QWidget *page = createRoutePage(route, m_services);
    m_page = page;
    if (isShellRoute(route)) {
        if (!m_shell) {
            m_shell = new DesktopShell(m_services);
            setTop(m_shell);
        }
        m_shell->setPage(page);
    } else {
        // This only clears the pointer: the shell is still m_top, so setTop() hides it and
        // schedules its deletion.
        m_shell = nullptr;
        setTop(page);
    }
    emit pageChanged(page);
}

void RoutedView::setTop(QWidget *top)
{
    if (m_top && m_top != top) {
        m_top->hide();
        m_top->deleteLater();
    }
    m_top = top;
    top->setParent(this);
    top->setGeometry(rect());
    top->show();
}

void RoutedView::resizeEvent(QResizeEvent *)
{
    if (m_top)
        m_top->setGeometry(rect());
}

} // namespace zarn
