// The frameless window's edges: an 8 px band along every edge and corner where a press starts a
// system resize. The child fills the view; the grips lie on top of its outer 8 px.
#pragma once

#include "app/widgets/wrapping_view.h"

#include <array>

namespace zarn::app {
class WindowFacility;
}

namespace zarn {

class ResizeBorder : public WrappingView {
    Q_OBJECT

public:
    static constexpr int kWidth = 8;

    ResizeBorder(app::WindowFacility &window, QWidget *parent = nullptr);

    // The edges a press at `pos` resizes; none away from the border or while the window is maximised.
    Qt::Edges edgesAt(QPoint pos) const;

protected:
    void arrangeAbove() override;

private:
    class Grip;

    app::WindowFacility &m_window;
    std::array<Grip *, 8> m_grips{};
};

} // namespace zarn
