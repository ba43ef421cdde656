/*
 * Paints three faint waves behind a centred child and moves them with the phase of the tunnel. A
 * phase is turned into a plan, applyPhase carries it out on two animations, one for the flow and
 * one for the height, and each step asks for a repaint of just the area it can touch. Nothing is
 * started before the widget is first shown; until then only the phase is kept. When the height
 * arrives at its target the plan may stop the flow, so a settled wave needs no clock.
 */
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/angles.h"

#include "app/foundation/zarn_scheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace zarn {

namespace {

constexpr int kLoopMs = 2800;
constexpr int kAmpMs = 720;

// Frequency is the number of waves across the width; offset is a shift in turns that keeps the
// layers from moving as one.
struct WaveLayer {
    qreal opacity;
    qreal frequency;
    qreal offset;
};
// Back to front.
constexpr WaveLayer kLayers[] = {{0.018, 1.0, 0.0}, {0.012, 1.35, 0.33}, {0.007, 1.8, 0.66}};

} // namespace

WavePhasePlan wavePhasePlan(VpnPhase phase, bool fromInit)
{
    using P = WavePhasePlan;
    // On first show the height is set at once; later it is animated. A later change to connected
    // or disconnected keeps the flow as it is until the height has arrived, and only then stops
    // it.
    switch (phase) {
    case VpnPhase::connecting:
        return fromInit ? P{P::Loop::repeat, P::Amp::set, 0.45, P::OnArrival::nothing}
                        : P{P::Loop::repeat, P::Amp::animate, 1.0, P::OnArrival::nothing};
    case VpnPhase::connected:
        return fromInit ? P{P::Loop::stop, P::Amp::set, 1.0, P::OnArrival::nothing}
                        : P{P::Loop::keep, P::Amp::animate, 1.0, P::OnArrival::stopIfConnected};
    case VpnPhase::disconnecting:
        return P{P::Loop::repeat, P::Amp::animate, 0.0, P::OnArrival::nothing};
    case VpnPhase::disconnected:
    case VpnPhase::error:
        break;
    }
    return P{P::Loop::keep, P::Amp::animate, 0.0, P::OnArrival::stopIfDown};
}

qreal waveY(qreal x, qreal w, qreal h, qreal amplitude, qreal loop, qreal frequency, qreal offset)
{
    const qreal u = x / w;
    // `w` must not be 0. The middle line is at 0.58 h, and at full amplitude the wave reaches 0.1
    // h either way in the centre but only 0.055 h at the edges. `loop` counts in turns, so 1 looks
    // the same as 0 and the cycle wraps without a jump.
    return 0.58 * h + 0.1 * h * amplitude * std::sin(kTwoPi * u * frequency + kTwoPi * (loop + offset)) *
                          (0.55 + 0.45 * std::sin(std::numbers::pi * u));
}

ConnectionWave::ConnectionWave(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_loop.setObjectName(QStringLiteral("loop"));
    m_loop.setParent(this);
    m_loop.setStartValue(0.0);
    m_loop.setEndValue(1.0);
    m_loop.setDuration(kLoopMs);
    m_loop.setLoopCount(-1);
    connect(&m_loop, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_loopValue = v.toReal();
        // m_loopValue follows each step, while painting uses m_drawnLoop, which moves only when
        // the gate lets a step through. A repaint for another reason thus shows the flow where it
        // last was.
        if (m_loop.state() != QAbstractAnimation::Running || m_flowGate.pass()) {
            m_drawnLoop = m_loopValue;
            updateWaves();
        }
    });

    m_amp.setObjectName(QStringLiteral("amp"));
    m_amp.setParent(this);
    connect(&m_amp, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_ampValue = v.toReal();
        updateWaves();
    });
    connect(&m_amp, &QVariantAnimation::finished, this, &ConnectionWave::ampArrived);
}

void ConnectionWave::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    // The widget owns its child: the old one is destroyed here, and adding the new one to the
    // layout makes it a child. Null just leaves the middle empty.
    delete m_child;
    m_child = child;
    if (child)
        static_cast<QVBoxLayout *>(layout())->addWidget(child, 0, Qt::AlignCenter);
}

void ConnectionWave::setPhase(VpnPhase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    if (m_appeared)
        applyPhase(false);
}

void ConnectionWave::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        applyPhase(true);
    } else if (m_loop.state() == QAbstractAnimation::Paused) {
        // Only a loop paused by hiding goes on; one that a plan has stopped stays still.
        m_loop.resume();
    }
}

void ConnectionWave::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nobody sees a hidden wave flow; keep its place and go on where it was when shown again.
    if (m_loop.state() == QAbstractAnimation::Running)
        m_loop.pause();
}

void ConnectionWave::applyPhase(bool fromInit)
{
    const WavePhasePlan plan = wavePhasePlan(m_phase, fromInit);
    switch (plan.loop) {
    case WavePhasePlan::Loop::repeat:
        startLoop();
        break;
    case WavePhasePlan::Loop::stop:
        m_loop.stop(); // freezes where it is
        break;
    case WavePhasePlan::Loop::keep:
        break;
    }

    // Stopping short of the end emits no finished signal, so the old plan's arrival is dropped
    // before its action is replaced.
    m_amp.stop();
    m_onArrival = plan.onArrival;
    if (plan.amp == WavePhasePlan::Amp::set) {
        m_ampValue = plan.ampTarget;
        updateWaves();
        return;
    }
    // The full height takes 720 ms; a shorter way takes its share of that.
    const int duration = static_cast<int>(std::lround(kAmpMs * std::abs(plan.ampTarget - m_ampValue)));
    // Already there, as when disconnected follows a finished disconnecting at 0: no animation will
    // report arrival, so it is handled here and the loop still gets stopped.
    if (duration <= 0) {
        m_ampValue = plan.ampTarget;
        ampArrived();
        return;
    }
    m_amp.setStartValue(m_ampValue);
    m_amp.setEndValue(plan.ampTarget);
    m_amp.setDuration(duration);
    m_amp.start();
}

void ConnectionWave::startLoop()
{
    if (m_loop.state() == QAbstractAnimation::Running)
        return;
    if (m_loop.state() == QAbstractAnimation::Paused) {
        m_loop.resume();
        return;
    }
    // Go on from the frozen position instead of jumping back to the start of a cycle.
    const qreal from = m_loopValue;
    m_loop.start();
    m_loop.setCurrentTime(static_cast<int>(from * kLoopMs));
    // Left paused, not stopped, so that showEvent resumes it.
    if (!isVisible())
        m_loop.pause();
}

void ConnectionWave::ampArrived()
{
    bool stop = false;
    switch (m_onArrival) {
    case WavePhasePlan::OnArrival::nothing:
        break;
    case WavePhasePlan::OnArrival::stopIfConnected:
        stop = m_phase == VpnPhase::connected;
        break;
    case WavePhasePlan::OnArrival::stopIfDown:
        stop = m_phase != VpnPhase::connecting && m_phase != VpnPhase::connected;
        break;
    }
    if (stop)
        m_loop.stop();
    updateWaves();
}

QColor ConnectionWave::waveColour() const
{
    return QColor::fromRgb(m_phase == VpnPhase::connecting ? tone::amber : tone::green);
}

void ConnectionWave::updateWaves()
{
    const int h = height();
    auto bandTop = [h](qreal a) {
        return static_cast<int>(std::floor(0.58 * h - 0.1 * h * a)) - 2;
    };
    // Only the flow has moved, so the strip between the highest crest and the lowest trough is
    // enough: for a height of 400 at full amplitude, about 190 to 274. Below it the fill is
    // unchanged.
    if (m_ampValue == m_paintedAmp && waveColour() == m_paintedColour) {
        const int top = std::max(bandTop(m_ampValue), 0);
        const int bottom = static_cast<int>(std::ceil(0.58 * h + 0.1 * h * m_ampValue)) + 2;
        update(QRect(0, top, width(), bottom - top));
        return;
    }
    // Height or colour changed: the whole area under the waves, as high as either frame reaches.
    const int top = std::max(std::min(bandTop(m_ampValue), bandTop(m_paintedAmp)), 0);
    update(QRect(0, top, width(), h - top));
}

void ConnectionWave::paintEvent(QPaintEvent *)
{
    const qreal a = m_ampValue;
    // Noted even when nothing is drawn below, so updateWaves compares with what is really on
    // screen.
    m_paintedAmp = a;
    m_paintedColour = waveColour();
    if (a <= 0.01)
        return;
    const qreal w = width();
    const qreal h = height();
    QPainter p(this);
    // No antialiasing: at these opacities (2 % at most) a stair step of the edge is invisible,
    // and the plain fill costs a fraction.
    p.setPen(Qt::NoPen);
    for (const WaveLayer &layer : kLayers) {
        QPainterPath path;
        path.moveTo(0, h);
        for (qreal x = 0;; x += 4) {
            // Steps of 4 pixels with the last one cut to the edge: a width of 10 gives points at
            // 0, 4, 8 and 10.
            const qreal cx = std::min(x, w);
            path.lineTo(cx, waveY(cx, w, h, a, m_drawnLoop, layer.frequency, layer.offset));
            if (cx >= w)
                break;
        }
        path.lineTo(w, h);
        path.closeSubpath();
        QColor c = m_paintedColour;
        // The opacity falls with the height: at amplitude 0.5 it is 0.7 of the layer's own. This
        // is why a change of height has to repaint everything under the waves.
        c.setAlphaF(static_cast<float>(layer.opacity * (0.4 + 0.6 * a)));
        p.setBrush(c);
        p.drawPath(path);
    }
}

} // namespace zarn
