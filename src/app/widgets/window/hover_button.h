// A window button of the title bar: 46 x 40, a painted 16 px icon, a background that appears on
// hover (red for the close button), and a tooltip after the pointer rests 600 ms.
#pragma once

#include <QAbstractButton>
#include <QTimer>

namespace zarn {

class HoverButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Icon { minimise, maximise, restore, close };

    HoverButton(Icon icon, const QString &tooltip, bool danger = false, QWidget *parent = nullptr);

    Icon icon() const { return m_icon; }
    void setIcon(Icon icon);
    bool isHovered() const { return m_hovered; }
    bool isDanger() const { return m_danger; }
    QString tooltipText() const { return m_tooltip; }

    // What the button shows for a hover state, apart from the painting, so it can be checked.
    QColor backgroundColour() const;
    QColor iconColour() const;

    QSize sizeHint() const override { return {46, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void setHovered(bool hovered);

    Icon m_icon;
    QString m_tooltip;
    bool m_danger;
    bool m_hovered = false;
    QTimer m_tooltipDelay;
};

} // namespace zarn
