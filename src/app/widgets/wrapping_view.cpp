/*
 * Keeps one child at the view's full size and lets subclasses place their overlays afterwards.
 */
#include "app/widgets/wrapping_view.h"

namespace zarn {

void WrappingView::setChild(QWidget *child)
{
    // Setting the same child again must not delete it.
    if (m_child && m_child != child)
        m_child->deleteLater();
    m_child = child;
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }
    arrangeAbove();
}

void WrappingView::resizeEvent(QResizeEvent *)
{
    if (m_child)
        m_child->setGeometry(rect());
    arrangeAbove();
}

} // namespace zarn
