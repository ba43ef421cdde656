/*
 * Passes the application's tray calls on to one Qt icon and one menu, and turns their signals into
 * clicked and menuItemClicked. The menu is attached to the icon once; setMenu refills that same
 * object, so the attachment holds.
 */
#include "host/runtime_tray.h"

namespace zarn::host {

RuntimeTray::RuntimeTray(QObject *parent) : app::TrayFacility(parent)
{
    styleMenuWhenShown(m_menu);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the plain click counts; double, middle and context-menu activations emit nothing.
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked();
    });
}

RuntimeTray::~RuntimeTray()
{
    m_icon.hide();
}

bool RuntimeTray::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void RuntimeTray::setIcon(const QIcon &icon)
{
    m_icon.setIcon(icon);
}

void RuntimeTray::setToolTip(const QString &text)
{
    m_icon.setToolTip(text);
}

void RuntimeTray::setMenu(const QList<app::TrayMenuItem> &items)
{
    m_menu.clear(); // deletes the actions it owns, and their connections with them
    for (const app::TrayMenuItem &item : items) {
        if (item.kind == app::TrayMenuItem::Kind::Separator) {
            m_menu.addSeparator();
            continue;
        }
        QAction *action = m_menu.addAction(item.label);
        action->setEnabled(item.enabled);
        if (item.kind == app::TrayMenuItem::Kind::Check) {
            action->setCheckable(true);
            // Qt flips a check entry by itself on a click; that mark stays until the next setMenu.
            action->setChecked(item.checked);
        }
        // The id is copied because item refers into the caller's list.
        connect(action, &QAction::triggered, this, [this, id = item.id] { emit menuItemClicked(id); });
    }
}

void RuntimeTray::show()
{
    m_icon.show();
}

void RuntimeTray::hide()
{
    m_icon.hide();
}

void RuntimeTray::notify(const QString &title, const QString &body)
{
    m_notices.show(title, body);
}

} // namespace zarn::host
