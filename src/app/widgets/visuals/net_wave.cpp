/*
 * Turns a list of traffic rates into a moving curve. New rates go through the model, which yields
 * a level from 0 to 1, and that level sets the curve's height, its opacity and whether the clock
 * runs. Changes of rates, visibility or the motion setting all end in syncMotion(), the one place
 * that starts and stops the clock. Painting only reads the level and the phase.
 */
#include "app/widgets/visuals/net_wave.h"
#include "app/widgets/visuals/angles.h"

#include "app/foundation/zarn_scheme.h"
#include "app/widgets/motion.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarn {

namespace {
constexpr qreal kStillPhase = 0.2;
} // namespace

double NetWaveModel::recent(const std::vector<double> &rates)
{
    if (rates.empty())
        return 0;
    // Fewer than four rates are divided by their own number, and a negative one still counts in
    // the divisor: 10, 20, 30, -4 gives 60 / 4 = 15.
    const size_t n = std::min<size_t>(rates.size(), 4);
    double sum = 0;
    for (size_t i = rates.size() - n; i < rates.size(); ++i)
        sum += std::max(rates[i], 0.0);
    return sum / static_cast<double>(n);
}

bool NetWaveModel::same(const std::vector<double> &a, const std::vector<double> &b)
{
    return a == b;
}

void NetWaveModel::apply(const std::vector<double> &rates)
{
    // applied stays true here, so returning traffic climbs from 0 in steps (to 0.4 after a first
    // target of 1) instead of jumping.
    if (rates.empty()) {
        *this = NetWaveModel{.level = 0, .peak = 1, .applied = true};
        return;
    }
    const double v = recent(rates);
    // Between 86 % and 100 % of the peak nothing moves: with a peak of 100, v = 90 keeps it and
    // aims at 0.9, while v = 10 lowers it to 86 and aims at about 0.12.
    if (v > peak)
        peak = v;
    else if (v <= 0.86 * peak)
        peak = 0.86 * peak;
    peak = std::max(peak, 1.0);
    const double target = v <= 0 ? 0.0 : std::clamp(v / peak, 0.0, 1.0);
    level = applied ? level + 0.4 * (target - level) : target;
    applied = true;
}

qreal netWaveY(qreal x, qreal w, qreal h, qreal level, qreal phase)
{
    // In a view 36 high at level 1 the baseline is 25.92 and the swing at most 15.12, so crests
    // rise no higher than 10.8; a trough of 41.04 is held at 35.
    const qreal baseline = 0.72 * h;
    const qreal amplitude = 0.42 * h * level;
    const qreal u = x / w;
    const qreal y = baseline - std::sin(kTwoPi * (1.35 * u + phase)) * amplitude *
                                   (0.62 + 0.38 * std::sin(kTwoPi * (0.45 * u + 0.35 * phase)));
    return std::clamp(y, 1.0, h - 1);
}

NetWave::NetWave(QWidget *parent) : NetWave({}, QColor::fromRgb(tone::green), parent) {}

NetWave::NetWave(const std::vector<double> &initialRates, const QColor &color, QWidget *parent)
    : QWidget(parent), m_rates(initialRates), m_color(color)
{
    setAttribute(Qt::WA_NoSystemBackground);
    m_phase.setObjectName(QStringLiteral("phase"));
    m_phase.setParent(this);
    m_phase.setStartValue(0.0);
    m_phase.setEndValue(1.0);
    m_phase.setDuration(4200);
    m_phase.setLoopCount(-1);
    // A frame the gate turns away leaves m_phaseValue alone, so the phase and the repaint always
    // move together.
    connect(&m_phase, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_phase.state() == QAbstractAnimation::Running && !m_gate.pass())
            return;
        m_phaseValue = v.toReal();
        update();
    });
    if (Motion *motion = Motion::instance())
        connect(motion, &Motion::changed, this, [this] {
            syncMotion();
            update();
        });
    m_model.apply(m_rates);
}

void NetWave::setRates(const std::vector<double> &rates)
{
    if (NetWaveModel::same(rates, m_rates))
        return;
    m_rates = rates;
    m_model.apply(m_rates);
    syncMotion();
    update();
}

void NetWave::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

qreal NetWave::phase() const
{
    return Motion::reduced() ? kStillPhase : m_phaseValue;
}

void NetWave::syncMotion()
{
    const bool wanted = m_model.wantsMotion(Motion::reduced()) && isVisible();
    if (wanted && m_phase.state() != QAbstractAnimation::Running) {
        // Read before start(), which rewinds the clock to 0 and may pass that 0 to the
        // valueChanged handler. A saved 0.5 resumes at 2100 of 4200 ms.
        const qreal from = m_phaseValue;
        m_phase.start();
        m_phase.setCurrentTime(static_cast<int>(from * m_phase.duration()));
    } else if (!wanted && m_phase.state() != QAbstractAnimation::Stopped) {
        m_phase.stop(); // the curve stays where it was
    }
}

void NetWave::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncMotion();
}

void NetWave::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncMotion();
}

void NetWave::paintEvent(QPaintEvent *)
{
    const qreal w = width();
    const qreal h = height();
    if (w <= 0 || h <= 0)
        return;
    const qreal level = m_model.level;
    const qreal ph = phase();

    QPainterPath curve;
    curve.moveTo(0, netWaveY(0, w, h, level, ph));
    // The last sample is pulled back to the right edge: at width 160 the points run 3, 6 ... 159
    // and then 160.
    for (qreal x = 3;; x += 3) {
        const qreal cx = std::min(x, w);
        curve.lineTo(cx, netWaveY(cx, w, h, level, ph));
        if (cx >= w)
            break;
    }
    QPainterPath area = curve;
    area.lineTo(w, h);
    area.lineTo(0, h);
    area.closeSubpath();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    fill.setAlphaF(static_cast<float>(0.16 + 0.14 * level));
    p.fillPath(area, fill);
    QColor stroke = m_color;
    stroke.setAlphaF(static_cast<float>(0.55 + 0.45 * level));
    p.strokePath(curve, QPen(stroke, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace zarn
