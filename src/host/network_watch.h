// Whether the machine has a way out, and word when it woke from sleep. Linux: rtnetlink's link,
// address and route events read in the event loop (no rights needed), and logind's PrepareForSleep.
// Qt Core only: the window hands it to the application as a runtime facility, the lab's client
// uses it as it is.
#pragma once

#include <QObject>
#include <QTimer>

#include <optional>

class QSocketNotifier;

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

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    // A burst of changes (a link going down takes its addresses and routes with it) is looked at once,
    // when it has settled.
    void look();

    bool m_online = true;
    std::optional<int> m_events;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_settle;
};

} // namespace zarn::host
