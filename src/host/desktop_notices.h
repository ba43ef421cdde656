// The desktop's notifications for the tray facility. Linux: the freedesktop notification service on
// the session bus, which needs no tray. Windows: the tray icon's balloon, which the system shows as a
// toast.
#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace zarn::host {

class DesktopNotices : public QObject {
    Q_OBJECT

public:
    // icon must outlive this object.
    explicit DesktopNotices(QSystemTrayIcon &icon, QObject *parent = nullptr) : QObject(parent), m_icon(icon) {}

    // Asks the system to show it and returns at once; a system without notifications shows nothing.
    void show(const QString &title, const QString &body);
    // The notification service's id of the last one it took (0: none yet, or no such service).
    uint lastShown() const { return m_shown; }

private:
    QSystemTrayIcon &m_icon;
    uint m_shown = 0; // the notification service's id of the last one, which the next replaces
};

} // namespace zarn::host
