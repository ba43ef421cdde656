#include "app/widgets/binder/connection_binder_view.h"

#include <QTimer>

namespace zarn {

ConnectionBinderView::ConnectionBinderView(AppContext &context, ConnectionBinder::Timing timing,
                                           QWidget *parent)
    : WrappingView(parent), m_binder(std::make_unique<ConnectionBinder>(context, timing))
{
    setObjectName(QStringLiteral("ConnectionBinder"));
    // After the first frame: the event loop paints what is pending before it gets here. A window
    // that starts hidden in the tray gets its binder started all the same.
    QTimer::singleShot(0, m_binder.get(), [binder = m_binder.get()] { binder->start(); });
}

ConnectionBinderView::~ConnectionBinderView()
{
    // The pages inside may wait on the binder's fleet job: they go first.
    delete child();
}

} // namespace zarn
