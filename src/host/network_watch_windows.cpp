// Windows: the IP Helper's change notifications and the power manager's resume, which the system
// calls on threads of its own; each word is posted to the watch's thread.
#include "host/network_watch.h"

#include "platform/win32/network_notifications.h"

#include <QMetaObject>
#include <QtGlobal>

namespace zarn::host {

struct NetworkWatch::Events {
    platform::win32::NetworkNotifications notifications;
};

void NetworkWatch::EventsDeleter::operator()(Events *events) const
{
    delete events;
}

// Posted with the watch as context: a word still queued when the watch goes is dropped with it, and
// the notifications' end waits for a call under way, so none is posted to a watch that is gone.
std::unique_ptr<NetworkWatch::Events, NetworkWatch::EventsDeleter> NetworkWatch::listen()
{
    auto events = std::unique_ptr<Events, EventsDeleter>(new Events{platform::win32::NetworkNotifications(
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { changed(); }, Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit resumed(); }, Qt::QueuedConnection);
        })});
    const auto &registered = events->notifications.registrations();
    if (registered.interfaces != NO_ERROR || registered.routes != NO_ERROR ||
        registered.addresses != NO_ERROR)
        qWarning(
            "network changes are not fully reported (%lu %lu %lu): the network counts as it was last seen",
            registered.interfaces, registered.routes, registered.addresses);
    if (registered.power != ERROR_SUCCESS)
        qWarning("resume from sleep is not reported (%lu)", registered.power);
    return events;
}

} // namespace zarn::host
