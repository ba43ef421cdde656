/*
 * Lays eight bare child widgets over the outer band of the view and turns a left press on one into
 * a resize run by the window system. The constructor creates the grips, arrangeAbove() places them
 * and the window's maximised signal hides or shows them. The list of edges and the list of places
 * must keep the same order, because both are matched to the grips by index.
 */
#include "app/frame/resize_border.h"

#include "app/foundation/runtime.h"

#include <QMouseEvent>

namespace zarn {

// One edge or corner: shows the matching cursor and hands a press to the window system.
class ResizeBorder::Grip : public QWidget {
public:
    Grip(ResizeBorder &border, Qt::Edges edges) : QWidget(&border), m_border(border), m_edges(edges)
    {
        // Qt then paints no background for the grip, so the content below stays visible.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // SizeFDiag runs from top left to bottom right, SizeBDiag along the other diagonal, so
        // opposite corners share a cursor.
        const bool diagonalDown =
            edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
        const bool diagonalUp =
            edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge);
        if (diagonalDown)
            setCursor(Qt::SizeFDiagCursor);
        else if (diagonalUp)
            setCursor(Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else
            setCursor(Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && !m_border.m_window.isMaximised())
            m_border.m_window.startResize(m_edges);
        // Accepted for any button, so a press on the border does not travel on to the parent.
        event->accept();
    }

private:
    ResizeBorder &m_border;
    Qt::Edges m_edges;
};

ResizeBorder::ResizeBorder(app::WindowFacility &window, QWidget *parent)
    : WrappingView(parent), m_window(window)
{
    const Qt::Edges all[8] = {Qt::TopEdge,
                              Qt::BottomEdge,
                              Qt::LeftEdge,
                              Qt::RightEdge,
                              Qt::TopEdge | Qt::LeftEdge,
                              Qt::TopEdge | Qt::RightEdge,
                              Qt::BottomEdge | Qt::LeftEdge,
                              Qt::BottomEdge | Qt::RightEdge};
    for (std::size_t i = 0; i < m_grips.size(); ++i)
        m_grips[i] = new Grip(*this, all[i]);
    // A maximised window has no edges to drag.
    connect(&window, &app::WindowFacility::maximisedChanged, this, [this](bool maximised) {
        for (Grip *grip : m_grips)
            grip->setVisible(!maximised);
    });
}

Qt::Edges ResizeBorder::edgesAt(QPoint pos) const
{
    if (m_window.isMaximised())
        return {};
    for (const Grip *grip : m_grips) {
        // isVisible() is also false while a parent is hidden, so a window that is not shown
        // reports no edges.
        if (grip->isVisible() && grip->geometry().contains(pos))
            return grip->edges();
    }
    return {};
}

// Edge strips stop short of the corners. At 1040 by 720 the top strip starts at x 8 and is 1024
// wide, and the bottom right corner is the 8 px square at 1032, 712.
void ResizeBorder::arrangeAbove()
{
    const int w = width();
    const int h = height();
    const int b = kWidth;
    // Corners first in the list of hits would not matter: they are placed over the edges' ends.
    const QRect places[8] = {QRect(b, 0, w - 2 * b, b), QRect(b, h - b, w - 2 * b, b),
                             QRect(0, b, b, h - 2 * b), QRect(w - b, b, b, h - 2 * b),
                             QRect(0, 0, b, b),         QRect(w - b, 0, b, b),
                             QRect(0, h - b, b, b),     QRect(w - b, h - b, b, b)};
    for (std::size_t i = 0; i < m_grips.size(); ++i) {
        m_grips[i]->setGeometry(places[i]);
        // Raised on each pass, so the grips stay above a child added after them.
        m_grips[i]->raise();
    }
}

} // namespace zarn
