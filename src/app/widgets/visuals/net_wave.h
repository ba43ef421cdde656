#pragma once

#include "app/widgets/motion.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <vector>

namespace zarn {

// How recent traffic becomes the height of the live curve. The peak follows bursts at once and
// lets go slowly (14 % per update, never below 1), so a steady rate fills the view and a quiet
// spell after a burst sinks rather than snapping to the floor.
struct NetWaveModel {
    double level = 0; // 0..1
    double peak = 1;
    bool applied = false;

    // Mean of the last (up to) four rates; rates of 0 or less count as 0.
    static double recent(const std::vector<double> &rates);
    static bool same(const std::vector<double> &a, const std::vector<double> &b);
    // The first application sets the level; later ones move 40 % of the way to the target. An
    // empty list means there is no traffic feed at all (e.g. the tunnel went down): the curve
    // goes flat at once instead of keeping the last session's height.
    void apply(const std::vector<double> &rates);
    bool wantsMotion(bool reducedMotion) const { return !reducedMotion && level >= 0.05; }
};

// Height of the curve at x for an area w x h.
qreal netWaveY(qreal x, qreal w, qreal h, qreal level, qreal phase);

// A small live curve of recent traffic. Its clock ("phase", 4200 ms a cycle) runs only while the
// level is at least 0.05, motion is allowed and the view is shown; with reduced motion the phase
// stays at 0.2. New rates equal to the old ones change nothing.
class NetWave : public QWidget {
    Q_OBJECT

public:
    explicit NetWave(QWidget *parent = nullptr);
    NetWave(const std::vector<double> &initialRates, const QColor &color, QWidget *parent = nullptr);

    void setRates(const std::vector<double> &rates);
    const std::vector<double> &rates() const { return m_rates; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }

    qreal level() const { return m_model.level; }
    qreal peak() const { return m_model.peak; }
    qreal phase() const;
    bool isMoving() const { return m_phase.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {160, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncMotion();

    NetWaveModel m_model;
    std::vector<double> m_rates;
    QColor m_color;
    QVariantAnimation m_phase;
    FrameGate m_gate;
    qreal m_phaseValue = 0;
};

} // namespace zarn
