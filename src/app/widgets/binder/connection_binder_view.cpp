#include "app/widgets/binder/connection_binder_view.h"

#include <QTimer>

#include <utility>

namespace zarn {

ConnectionBinderView::ConnectionBinderView(AppContext &context, ConnectionBinder::Timing timing,
                                           QWidget *parent)
    : WrappingView(parent), m_binder(std::make_unique<ConnectionBinder>(context, timing))
{
    setObjectName(QStringLiteral("ConnectionBinder"));
}

void ConnectionBinderView::start()
{
    if (std::exchange(m_started, true))
        return;
    QTimer::singleShot(0, m_binder.get(), [binder = m_binder.get()] { binder->start(); });
}

ConnectionBinderView::~ConnectionBinderView()
{
    // The pages inside may wait on the binder's fleet job: they go first.
    delete child();
}

} // namespace zarn
