/*
 * Builds a scroll area that paints no background: both the area and its viewport need auto-fill
 * off, or the viewport would still cover the page.
 */
#include "app/widgets/clear_scroll_area.h"

#include <QScrollArea>

namespace zarn {

QScrollArea *clearScrollArea(QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace zarn
