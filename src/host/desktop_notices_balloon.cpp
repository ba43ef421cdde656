#include "host/desktop_notices.h"

#include <QSystemTrayIcon>

namespace zarn::host {

void DesktopNotices::show(const QString &title, const QString &body)
{
    // The balloon belongs to the icon: the icon is in the tray from the first frame on.
    m_icon.showMessage(title, body, QSystemTrayIcon::Information);
}

} // namespace zarn::host
