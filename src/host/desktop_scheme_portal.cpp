/*
 * Keeps the scheme current on desktops with a settings portal, over the session bus. The
 * constructor subscribes to the change signal and then sends one asynchronous read; both ways end
 * in schemeFrom and set, so changed() fires only on a real difference. Without a session bus the
 * scheme stays unset.
 */
#include "host/desktop_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace zarn::host {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// 1 prefers dark, 2 prefers light, 0 (or anything else) no preference.
std::optional<bool> schemeFrom(const QVariant &value)
{
    // Unwrapped in a loop because the value may sit inside more than one D-Bus variant.
    QVariant inner = value;
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint code = inner.toUInt(&ok);
    if (!ok || (code != 1 && code != 2))
        return std::nullopt;
    return code == 1;
}

} // namespace

// The settings portal answers a read, and announces changes; neither blocks the start: the read
// is asynchronous and a desktop without a portal simply never answers a scheme.
class PortalListener : public QObject {
    Q_OBJECT

public:
    explicit PortalListener(DesktopScheme &scheme) : QObject(&scheme), m_scheme(scheme) {}

public slots:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
    {
        if (group == kNamespace && key == kKey)
            m_scheme.set(schemeFrom(value.variant()));
    }

private:
    DesktopScheme &m_scheme;
};

DesktopScheme::DesktopScheme(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the read goes out, so a change made meanwhile is not missed. The scheme
    // owns the listener as its QObject parent.
    auto *listener = new PortalListener(*this);
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), listener,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    // The call gives up after 2000 ms; that arrives as an error, which leaves the scheme as it is.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError())
            set(schemeFrom(reply.value()));
        call->deleteLater();
    });
}

// Nothing to read again here: the change signal already carries the new value.
void DesktopScheme::refresh() {}

} // namespace zarn::host

#include "desktop_scheme_portal.moc"
