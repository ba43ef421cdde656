#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace zarn {

// The theme's on/off switch: thumb in the primary colour when on and muted ink when off, on a
// track of the primary colour at 35 % when on and a faint neutral when off. Checkable; toggled()
// reports changes. The thumb slides over 150 ms only while it moves.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {46, 28}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void slideTo(qreal position);

    QVariantAnimation m_slide;
    qreal m_position = 0; // 0 off .. 1 on
};

} // namespace zarn
