// The frameless window's edges: an 8 px band along every edge and corner where a press starts a
// system resize. The child fills the view; the grips lie on top of its outer 8 px.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

namespace zarn::app {
class WindowFacility;
}

namespace zarn {

class ResizeBorder : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 8;

    ResizeBorder(app::WindowFacility &window, QWidget *parent = nullptr);

    // The content; owned by the border and filling it.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    // The edges a press at `pos` resizes; none away from the border or while the window is maximised.
    Qt::Edges edgesAt(QPoint pos) const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Grip;
    void placeGrips();

    app::WindowFacility &m_window;
    QPointer<QWidget> m_child;
    std::array<Grip *, 8> m_grips{};
};

} // namespace zarn
