// A small turning arc that says "working". It turns only while it is shown (and stands still, as
// a three-quarter ring, when the user asked for reduced motion).
#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace zarn {

class ProgressSpinner : public QWidget {
    Q_OBJECT

public:
    explicit ProgressSpinner(int side = 18, QWidget *parent = nullptr);

    // The arc's colour; the scheme's primary unless set.
    void setColour(std::optional<QColor> colour);
    bool isTurning() const { return m_turn.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_side;
    qreal m_angle = 0;
    std::optional<QColor> m_colour;
    QVariantAnimation m_turn;
};

// Paints the same arc into `square` at `angle` degrees (for buttons that draw their own content).
void paintSpinnerArc(QPainter &p, const QRectF &square, qreal angle, const QColor &colour);

} // namespace zarn
