// The frameless window's own title bar, 40 px high: the mark and the product name in a drag area
// (press and move drags the window, a double click maximises or restores), an optional view of the
// caller's, and the minimise, maximise and close buttons.
#pragma once

#include "app/widgets/window/hover_button.h"

#include <QPointer>
#include <QWidget>

namespace zarn::app {
class WindowFacility;
}

namespace zarn {

class WindowTitleBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 40;

    // `trailing` sits between the drag area and the buttons; the bar takes it.
    WindowTitleBar(app::WindowFacility &window, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    bool maximised() const { return m_maximised; }
    HoverButton *minimiseButton() const { return m_minimise; }
    HoverButton *maximiseButton() const { return m_maximise; }
    HoverButton *closeButton() const { return m_close; }
    QWidget *dragArea() const;

private:
    class DragArea;
    void setMaximised(bool maximised);
    void toggleMaximised();
    void closeWindow();

    app::WindowFacility &m_window;
    bool m_maximised = false;
    DragArea *m_dragArea;
    HoverButton *m_minimise;
    HoverButton *m_maximise;
    HoverButton *m_close;
};

} // namespace zarn
