// The desktop's notifications on Linux, as the notification service sees them: the tray facility the
// application is given sends them to org.freedesktop.Notifications on the session bus, with or
// without a tray. The bus is the test's own dbus-daemon, the service a small one of the test's.
#include "host/runtime_tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString app;
        uint replaces;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    QList<Notice> received;

public slots:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int timeout)
    {
        received.push_back({app, replaces, icon, summary, body, hints, timeout});
        return replaces != 0 ? replaces : ++m_lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint m_lastId = 40;
};

} // namespace

class DesktopNoticesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A session bus of the test's own; its service folders lie in the test's folder, so no
        // notification program of this machine is started on it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_DATA_DIRS"), m_dir.filePath(QStringLiteral("data")));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:path=") + m_dir.filePath(QStringLiteral("bus")),
                        QStringLiteral("--print-address=1")});
        QVERIFY2(m_daemon.waitForStarted(10000), "dbus-daemon could not be started");
        // It prints its address once it listens.
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        const QByteArray address = m_daemon.readLine().trimmed();
        // Before anything of this process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        m_service = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("notification-service"));
        QVERIFY(m_service.isConnected());
        QVERIFY(m_service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_notifications,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(m_service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    void noticesReachTheServiceWithoutATray()
    {
        zarn::host::RuntimeTray tray;
        QVERIFY(!tray.isAvailable()); // nothing hosts a tray on this bus or display
        tray.notify(QStringLiteral("Connected · Tokyo"), QStringLiteral("Your traffic now goes through the tunnel."));
        QTRY_COMPARE(m_notifications.received.size(), 1);
        const NotificationService::Notice first = m_notifications.received.at(0);
        QCOMPARE(first.app, QStringLiteral("Zarn VPN"));
        QCOMPARE(first.replaces, 0u);
        QCOMPARE(first.icon, QStringLiteral("zarn-vpn"));
        QCOMPARE(first.summary, QStringLiteral("Connected · Tokyo"));
        QCOMPARE(first.body, QStringLiteral("Your traffic now goes through the tunnel."));
        QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.zarnvpn.ZarnVPN"));
        QCOMPARE(first.timeout, -1); // the service's own time on screen

        // The next state replaces that notice instead of piling up under it.
        QTRY_COMPARE(tray.notices().lastShown(), 41u);
        tray.notify(QStringLiteral("Connection dropped"), QStringLiteral("Reconnecting…"));
        QTRY_COMPARE(m_notifications.received.size(), 2);
        QCOMPARE(m_notifications.received.at(1).replaces, 41u);
        QCOMPARE(m_notifications.received.at(1).summary, QStringLiteral("Connection dropped"));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QDBusConnection m_service{QString()};
    NotificationService m_notifications;
};

QTEST_MAIN(DesktopNoticesTest)
#include "desktop_notices_test.moc"
