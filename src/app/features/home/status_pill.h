#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace zarn {

// The tunnel's phase in a pill: a small dot and the status text in the phase's colour. The dot
// glows only while connected; a change of colour blends over 240 ms (only while it blends does
// anything tick).
class StatusPill : public QWidget {
    Q_OBJECT

public:
    explicit StatusPill(QWidget *parent = nullptr);

    void setStatus(const QString &text, const QColor &colour, bool glowing);
    QString text() const { return m_text; }
    QColor colour() const { return m_target; }
    bool isGlowing() const { return m_glowing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_target;
    QColor m_shown; // the colour being drawn, on its way to m_target
    bool m_glowing = false;
    QVariantAnimation m_blend;
};

} // namespace zarn
