/*
 * Builds the title bar row and turns its input into calls on the window facility. The drag area
 * reports drags and double clicks, the buttons report clicks, and the facility's maximisedChanged
 * signal brings the resulting state back. m_maximised and the icon of the middle button follow
 * that signal rather than the request, so they also follow changes begun outside this bar.
 */
#include "app/widgets/window/window_title_bar.h"

#include "app/foundation/quit_hook.h"
#include "app/foundation/runtime.h"
#include "app/foundation/theme.h"
#include "app/widgets/marks/zarn_mark.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace zarn {

// The mark and the name; hands presses to the window system.
class WindowTitleBar::DragArea : public QWidget {
public:
    explicit DragArea(WindowTitleBar &bar) : QWidget(&bar), m_bar(bar)
    {
        // The name is painted rather than held in a label, so assistive tools need it given here.
        setAccessibleName(QStringLiteral("Zarn VPN"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(kHeight);
        QFont font = zarnFont(13, QFont::DemiBold);
        m_font = font;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal mark = 20;
        // In the 40 px bar the mark sits at (12, 10), which puts the start of the text at x = 12 +
        // 20 + 8 = 40.
        const QRectF square(12, (height() - mark) / 2, mark, mark);
        paintZarnMark(p, square, 1.0, true, false);
        QColor ink = ZarnScheme::of(this).ink;
        ink.setAlphaF(0.9f);
        p.setPen(ink);
        p.setFont(m_font);
        const QRectF text(square.right() + 8, 0, width() - square.right() - 8, height());
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Zarn VPN"));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressAt = event->position().toPoint();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The system takes over the drag once the pointer really moves; a plain click stays a click.
        if (m_pressAt && (event->buttons() & Qt::LeftButton) &&
            (event->position().toPoint() - *m_pressAt).manhattanLength() >= 3) {
            // Cleared before the drag starts, so one press starts at most one drag even if the
            // release never arrives here. The distance adds both axes: a move of 2 px across and 1
            // px down reaches 3 and is enough.
            m_pressAt.reset();
            m_bar.m_window.startDrag();
        }
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_pressAt.reset();
        event->accept();
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        // The second press of a double click arrives here and not in mousePressEvent(), so
        // m_pressAt stays empty and moving on with the button held starts no drag.
        if (event->button() == Qt::LeftButton)
            m_bar.toggleMaximised();
        event->accept();
    }

private:
    WindowTitleBar &m_bar;
    QFont m_font;
    std::optional<QPoint> m_pressAt;
};

// The window is kept by reference and must outlive the bar.
WindowTitleBar::WindowTitleBar(app::WindowFacility &window, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_window(window), m_maximised(window.isMaximised())
{
    setObjectName(QStringLiteral("WindowTitleBar"));
    setFixedHeight(kHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The drag area has the only stretch in the row, so it takes the width that the other widgets
    // leave.
    m_dragArea = new DragArea(*this);
    row->addWidget(m_dragArea, 1);
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    // The window buttons' tooltips are the same in every language, as the system's own are.
    m_minimise = new HoverButton(HoverButton::Icon::minimise, QStringLiteral("Minimize"), false, this);
    m_maximise = new HoverButton(HoverButton::Icon::maximise, QStringLiteral("Maximize"), false, this);
    m_close = new HoverButton(HoverButton::Icon::close, QStringLiteral("Close"), true, this);
    row->addWidget(m_minimise);
    row->addWidget(m_maximise);
    row->addWidget(m_close);

    connect(m_minimise, &QAbstractButton::clicked, this, [this] { m_window.minimise(); });
    connect(m_maximise, &QAbstractButton::clicked, this, &WindowTitleBar::toggleMaximised);
    connect(m_close, &QAbstractButton::clicked, this, &WindowTitleBar::closeWindow);
    connect(&window, &app::WindowFacility::maximisedChanged, this, &WindowTitleBar::setMaximised);
    // Sets the first icon for a window that is already maximised. It has to come after m_maximise
    // is created.
    setMaximised(m_maximised);
}

QWidget *WindowTitleBar::dragArea() const
{
    return m_dragArea;
}

void WindowTitleBar::setMaximised(bool maximised)
{
    m_maximised = maximised;
    m_maximise->setIcon(maximised ? HoverButton::Icon::restore : HoverButton::Icon::maximise);
}

void WindowTitleBar::toggleMaximised()
{
    // Only asks the window; m_maximised and the icon change once maximisedChanged arrives.
    if (m_maximised)
        m_window.restore();
    else
        m_window.maximise();
}

void WindowTitleBar::closeWindow()
{
    // With a quit hook the window is not asked to close and the request goes straight to quitting.
    // Without one, quitting is the fallback for when close() returns false.
    if (!hasQuitHook() && m_window.close())
        return;
    requestDesktopQuit();
}

} // namespace zarn
