// A view that shows one child filling it, for the layers the root view nests around the page (the
// resize border, the tray integration, the connection binder, the splash gate). A layer that keeps
// something of its own above the child places it in arrangeAbove().
#pragma once

#include <QPointer>
#include <QWidget>

namespace zarn {

class WrappingView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Takes the child (and deletes the one before), fills this view with it and shows it.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Called after the child was set or resized: place and raise what lies above it.
    virtual void arrangeAbove() {}

private:
    QPointer<QWidget> m_child;
};

} // namespace zarn
