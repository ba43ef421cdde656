// The connection binder's place in the view tree: around the routed content for the application's
// whole life, showing only its child. It owns the binder, starts it when asked (once the first frame
// is drawn), and ends it (and its timers) with the view.
#pragma once

#include "app/core/state/connection_binder.h"

#include "app/widgets/wrapping_view.h"

#include <memory>

namespace zarn {

class ConnectionBinderView : public WrappingView {
    Q_OBJECT

public:
    ConnectionBinderView(AppContext &context, ConnectionBinder::Timing timing, QWidget *parent = nullptr);
    ~ConnectionBinderView() override;

    ConnectionBinder &binder() { return *m_binder; }
    // Starts the binder from the event loop; once only.
    void start();

private:
    std::unique_ptr<ConnectionBinder> m_binder;
    bool m_started = false;
};

} // namespace zarn
