#include "host/network_watch.h"

#include "coredoc/core_names.h"
#include "platform/uplink.h"

namespace zarn::host {
namespace {

using namespace std::chrono_literals;

// Long enough for a link's addresses and routes to go with it, short enough to say so at once.
constexpr auto kSettle = 300ms;

} // namespace

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this, &NetworkWatch::look);
    // Heard before looked at, so that a change in between is not missed.
    m_events = listen();
    m_online = platform::hasUplink(coredoc::kTunnelInterface);
}

// The system's word ends first: none may arrive for a watch half gone.
NetworkWatch::~NetworkWatch()
{
    m_events.reset();
}

void NetworkWatch::changed()
{
    m_settle.start(); // woken by the system only: no timer runs until something changed
}

void NetworkWatch::look()
{
    const bool online = platform::hasUplink(coredoc::kTunnelInterface);
    if (online == m_online)
        return;
    m_online = online;
    emit onlineChanged(online);
}

} // namespace zarn::host
