// The application's network facility over the host's network watch.
#pragma once

#include "app/frame/app_entry.h"
#include "host/network_watch.h"

namespace zarn::host {

class RuntimeNetwork final : public app::NetworkFacility {
public:
    RuntimeNetwork()
    {
        connect(&m_watch, &NetworkWatch::onlineChanged, this, &app::NetworkFacility::onlineChanged);
        connect(&m_watch, &NetworkWatch::resumed, this, &app::NetworkFacility::resumed);
    }
    bool online() const override { return m_watch.online(); }

private:
    NetworkWatch m_watch;
};

} // namespace zarn::host
