#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/widgets/motion.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

namespace zarn {

// How the waves respond to a phase: what happens to the flowing clock `loop`, where the height
// `amp` goes, and whether the loop stops once the height has arrived.
struct WavePhasePlan {
    enum class Loop { repeat, stop, keep };
    enum class Amp { set, animate };
    enum class OnArrival { nothing, stopIfConnected, stopIfDown };

    Loop loop = Loop::keep;
    Amp amp = Amp::animate;
    qreal ampTarget = 0;
    OnArrival onArrival = OnArrival::nothing;

    bool operator==(const WavePhasePlan &) const = default;
};
// fromInit: the view is appearing for the first time in this phase.
WavePhasePlan wavePhasePlan(VpnPhase phase, bool fromInit);

// Height of one wave at x, for an area w x h, amplitude a (0..1) and loop value (0..1).
qreal waveY(qreal x, qreal w, qreal h, qreal amplitude, qreal loop, qreal frequency, qreal offset);

// Three layered waves behind the connect button: they rise and flow while connecting, settle at
// full height and freeze once connected, and sink away when the tunnel goes down. The clocks are
// child animations "loop" (2800 ms a cycle) and "amp" (720 ms for the full height); they run only
// while the phase needs them and the view is shown. While only the flow moves, a frame (at most
// 30 a second) repaints just the band the crests sweep.
class ConnectionWave : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionWave(QWidget *parent = nullptr);

    VpnPhase phase() const { return m_phase; }
    void setPhase(VpnPhase phase);

    // The view drawn in front of the waves, centred; owned by this view.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    qreal amplitude() const { return m_ampValue; }
    qreal loopValue() const { return m_loopValue; }
    bool isFlowing() const { return m_loop.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyPhase(bool fromInit);
    void startLoop();
    void ampArrived();
    void updateWaves();
    QColor waveColour() const;

    VpnPhase m_phase = VpnPhase::disconnected;
    bool m_appeared = false;
    QPointer<QWidget> m_child;
    QVariantAnimation m_loop;
    FrameGate m_flowGate;
    QVariantAnimation m_amp;
    qreal m_loopValue = 0;
    qreal m_drawnLoop = 0; // where frames draw the flow: the loop's value at the last step
    qreal m_ampValue = 0;
    WavePhasePlan::OnArrival m_onArrival = WavePhasePlan::OnArrival::nothing;
    // What the last frame drew with: while only the flow moves, only the band the crests sweep
    // changes (below it every pixel is under all three waves either way).
    qreal m_paintedAmp = 0;
    QColor m_paintedColour;
};

} // namespace zarn
