#include "host/desktop_notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace zarn::host {

namespace {

const QString kNotificationService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

void DesktopNotices::show(const QString &title, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kNotificationService, kNotificationPath, kNotificationService, QStringLiteral("Notify"));
    // The desktop entry lets the service show the program's name and icon and group its notices; the
    // last one's id makes a new state replace the old one instead of piling up.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.zarnvpn.ZarnVPN")},
                            {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}};
    call << QStringLiteral("Zarn VPN") << m_shown << QStringLiteral("zarn-vpn") << title << body << QStringList()
         << hints << qint32(-1);
    // Never waited for: a service that is slow or missing must not hold the window up.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isValid())
            m_shown = reply.value();
        done->deleteLater();
    });
}

} // namespace zarn::host
