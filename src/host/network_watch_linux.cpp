#include "host/network_watch.h"

#include "coredoc/core_names.h"
#include "platform/posix/route_watch.h"
#include "platform/uplink.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <unistd.h>

namespace zarn::host {
namespace {

using namespace std::chrono_literals;

// Long enough for a link's addresses and routes to go with it, short enough to say so at once.
constexpr auto kSettle = 300ms;


} // namespace

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
    m_online = platform::hasUplink(coredoc::kTunnelInterface);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this, &NetworkWatch::look);
    m_events = platform::openRouteEvents();
    if (m_events) {
        // Woken by the kernel only: no timer runs until something changed.
        m_notifier = new QSocketNotifier(*m_events, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            platform::drainRouteEvents(*m_events);
            m_settle.start();
        });
    }
    // logind's sleep signal comes on the system bus, where only logind's own name counts; a test sends
    // it on a session bus of its own, where no logind owns that name.
    const bool testBus = qEnvironmentVariable("ZARN_SLEEP_BUS") == QLatin1String("session");
    QDBusConnection bus = testBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
    bus.connect(testBus ? QString() : QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(onPrepareForSleep(bool)));
}

NetworkWatch::~NetworkWatch()
{
    delete m_notifier;
    if (m_events)
        ::close(*m_events);
}

void NetworkWatch::look()
{
    const bool online = platform::hasUplink(coredoc::kTunnelInterface);
    if (online == m_online)
        return;
    m_online = online;
    emit onlineChanged(online);
}

void NetworkWatch::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        emit resumed();
}

} // namespace zarn::host
