#include "host/network_watch.h"

namespace zarn::host {

// The interface, route and power notifications of this system are not read yet: the network counts
// as there, and a tunnel that drops is brought back when its core or its relay is seen gone.
NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent) {}

NetworkWatch::~NetworkWatch() = default;

void NetworkWatch::look() {}

void NetworkWatch::onPrepareForSleep(bool) {}

} // namespace zarn::host
