// The notification-area icon and its menu for the application.
#pragma once

#include "app/frame/app_entry.h"
#include "host/desktop_notices.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace zarn::host {

class RuntimeTray final : public app::TrayFacility {
    Q_OBJECT

public:
    explicit RuntimeTray(QObject *parent = nullptr);
    ~RuntimeTray() override;

    bool isAvailable() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void setMenu(const QList<app::TrayMenuItem> &items) override;
    void show() override;
    void hide() override;
    void notify(const QString &title, const QString &body) override;

    // The Qt objects underneath, for tests.
    QSystemTrayIcon &icon() { return m_icon; }
    QMenu &menu() { return m_menu; }
    DesktopNotices &notices() { return m_notices; }

private:
    QMenu m_menu; // before the icon: the icon refers to it
    QSystemTrayIcon m_icon;
    DesktopNotices m_notices{m_icon};
};

} // namespace zarn::host
