// Whether the machine has a way out, and word when it woke from sleep. What the system reports is
// looked at once it has settled, the same on every OS (network_watch.cpp); how it reports it is the
// OS's own: Linux, rtnetlink's link, address and route events read in the event loop (no rights
// needed) and logind's PrepareForSleep; Windows, the IP Helper's change notifications and the power
// manager's resume callback. Qt Core only: the window hands it to the application as a runtime
// facility, the lab's client uses it as it is.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

namespace zarn::host {

class NetworkWatch final : public QObject {
    Q_OBJECT

public:
    explicit NetworkWatch(QObject *parent = nullptr);
    ~NetworkWatch() override;

    // A default route on an interface other than the tunnel's; true when the system cannot say.
    bool online() const { return m_online; }

signals:
    void onlineChanged(bool online);
    void resumed();

private:
    // What this OS tells, held while the watch lives (network_watch_linux.cpp,
    // network_watch_windows.cpp). It calls changed() and emits resumed() on this object's thread.
    struct Events;
    struct EventsDeleter {
        void operator()(Events *events) const;
    };
    std::unique_ptr<Events, EventsDeleter> listen();

    // A burst of changes (a link going down takes its addresses and routes with it) is looked at once,
    // when it has settled.
    void changed();
    void look();

    bool m_online = true;
    QTimer m_settle;
    std::unique_ptr<Events, EventsDeleter> m_events;
};

} // namespace zarn::host
