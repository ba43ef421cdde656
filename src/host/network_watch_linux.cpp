// Linux: rtnetlink's events through a socket notifier, and logind's PrepareForSleep on the bus.
#include "host/network_watch.h"

#include "platform/posix/route_watch.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <functional>
#include <optional>

#include <unistd.h>

namespace zarn::host {
namespace {

// The bus delivers a signal to a named slot only.
class SleepSignal final : public QObject {
    Q_OBJECT

public:
    explicit SleepSignal(std::function<void()> resumed) : m_resumed(std::move(resumed)) {}

public slots:
    void onPrepareForSleep(bool sleeping)
    {
        if (!sleeping)
            m_resumed();
    }

private:
    std::function<void()> m_resumed;
};

} // namespace

struct NetworkWatch::Events {
    explicit Events(NetworkWatch &watch);
    ~Events();

    std::optional<int> socket;
    std::unique_ptr<QSocketNotifier> notifier;
    SleepSignal sleep;
};

NetworkWatch::Events::Events(NetworkWatch &watch)
    : socket(platform::openRouteEvents()), sleep([&watch] { emit watch.resumed(); })
{
    if (socket) {
        notifier = std::make_unique<QSocketNotifier>(*socket, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &watch, [this, &watch] {
            platform::drainRouteEvents(*socket);
            watch.changed();
        });
    }
    // logind's sleep signal comes on the system bus, where only logind's own name counts; a test sends
    // it on a session bus of its own, where no logind owns that name.
    const bool testBus = qEnvironmentVariable("ZARN_SLEEP_BUS") == QLatin1String("session");
    QDBusConnection bus = testBus ? QDBusConnection::sessionBus() : QDBusConnection::systemBus();
    bus.connect(testBus ? QString() : QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), &sleep, SLOT(onPrepareForSleep(bool)));
}

NetworkWatch::Events::~Events()
{
    notifier.reset();
    if (socket)
        ::close(*socket);
}

void NetworkWatch::EventsDeleter::operator()(Events *events) const
{
    delete events;
}

std::unique_ptr<NetworkWatch::Events, NetworkWatch::EventsDeleter> NetworkWatch::listen()
{
    return std::unique_ptr<Events, EventsDeleter>(new Events(*this));
}

} // namespace zarn::host

#include "network_watch_linux.moc"
