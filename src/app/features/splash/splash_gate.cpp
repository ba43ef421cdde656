#include "app/features/splash/splash_gate.h"

#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/core/state/finishes_within.h"
#include "app/foundation/theme.h"
#include "app/widgets/marks/zarn_mark.h"

#include <QEasingCurve>
#include <QPainter>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <utility>

namespace zarn {

namespace {

constexpr QColor kCoverColour{0x07, 0x09, 0x0D};
constexpr qreal kMarkSide = 96;
// The two text lines' boxes: the line heights of the bundled faces at 26 and 12 px, fixed so that
// laying out the cover never has to load a typeface.
constexpr qreal kNameLine = 32;
constexpr qreal kSubtitleLine = 16.4;
// From here (the name is in, the fade not yet begun) the page beneath is painted, unseen.
constexpr qreal kPageShowsFrom = 0.62;
// The same in every language: the product's own line.
const char kSubtitle[] = "Private by design";

// The part of the timeline between `begin` and `end`, 0..1, through `curve`.
qreal interval(qreal t, qreal begin, qreal end, const QEasingCurve &curve)
{
    return curve.valueForProgress(std::clamp((t - begin) / (end - begin), 0.0, 1.0));
}

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

qreal SplashGate::drawProgress(qreal t)
{
    return interval(t, 0.0, 0.45, QEasingCurve(QEasingCurve::OutCubic));
}

qreal SplashGate::textOpacity(qreal t)
{
    static const QEasingCurve easeOut = bezier(0.0, 0.0, 0.58, 1.0);
    return interval(t, 0.35, 0.6, easeOut);
}

qreal SplashGate::fade(qreal t)
{
    static const QEasingCurve easeIn = bezier(0.42, 0.0, 1.0, 1.0);
    return interval(t, 0.82, 1.0, easeIn);
}

// The cover itself: the dark layer, the mark and the name. Paints only; clicks go through it.
class SplashGate::Cover : public QWidget {
public:
    explicit Cover(SplashGate &gate) : QWidget(&gate), m_gate(gate)
    {
        setObjectName(QStringLiteral("SplashCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // While it hides everything, nothing beneath needs painting: the page's first paint (its
        // background glow is the costly part) waits for the still moment before the fade.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        m_name = displayStyle(QColor(0xF6, 0xF1, 0xE7), 26).font;
        m_subtitle = zarnFont(12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_gate.m_painted) {
            m_gate.m_painted = true;
            // The intro's clock starts with its first frame on screen, not when the window was made:
            // the time before (the window system mapping the window) would come off the intro.
            if (m_gate.m_timing.runIntro)
                m_gate.m_timeline.start();
            QMetaObject::invokeMethod(
                &m_gate, [gate = &m_gate] { emit gate->firstFramePainted(); }, Qt::QueuedConnection);
        }
        const qreal t = m_gate.m_t;
        const qreal coverOpacity = 1.0 - fade(t);
        if (coverOpacity <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setOpacity(coverOpacity);
        p.fillRect(rect(), kCoverColour);

        const qreal blockHeight = kMarkSide + 24 + kNameLine + 6 + kSubtitleLine;
        qreal y = (height() - blockHeight) / 2;
        const QRectF mark((width() - kMarkSide) / 2, y, kMarkSide, kMarkSide);
        paintZarnMark(p, mark, drawProgress(t), false, true);
        y += kMarkSide + 24;

        // Until the name fades in, no typeface is needed: the first frames draw without one.
        const qreal textAlpha = textOpacity(t);
        if (textAlpha <= 0)
            return;
        p.setOpacity(coverOpacity * textAlpha);
        p.setFont(m_name);
        p.setPen(QColor(0xF6, 0xF1, 0xE7));
        p.drawText(QRectF(0, y, width(), kNameLine), Qt::AlignHCenter | Qt::AlignVCenter,
                   QStringLiteral("Zarn VPN"));
        y += kNameLine + 6;
        QColor sub = QColor::fromRgb(tone::grey);
        sub.setAlphaF(0.9f);
        p.setFont(m_subtitle);
        p.setPen(sub);
        p.drawText(QRectF(0, y, width(), kSubtitleLine), Qt::AlignHCenter | Qt::AlignVCenter,
                   QString::fromUtf8(kSubtitle));
    }

private:
    SplashGate &m_gate;
    QFont m_name;
    QFont m_subtitle;
};

SplashGate::SplashGate(AppServices &services, Timing timing, QWidget *parent)
    : WrappingView(parent), m_services(services), m_timing(timing), m_cover(new Cover(*this))
{
    setObjectName(QStringLiteral("SplashGate"));
    m_timeline.setParent(this);
    m_timeline.setStartValue(0.0);
    m_timeline.setEndValue(1.0);
    m_timeline.setDuration(static_cast<int>(timing.intro.count()));
    connect(&m_timeline, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_t = value.toReal();
        if (!m_cover)
            return;
        if (m_t >= kPageShowsFrom && m_cover->testAttribute(Qt::WA_OpaquePaintEvent))
            m_cover->setAttribute(Qt::WA_OpaquePaintEvent, false);
        m_cover->update();
    });
    connect(&m_timeline, &QAbstractAnimation::finished, this, [this] {
        m_animationDone = true;
        tryFinish();
    });
}

void SplashGate::startBoot()
{
    if (std::exchange(m_bootStarted, true))
        return;
    QTimer::singleShot(0, this, [this] { boot(); });
}

QWidget *SplashGate::cover() const
{
    return m_cover;
}

void SplashGate::arrangeAbove()
{
    if (m_cover) {
        m_cover->setGeometry(rect());
        m_cover->raise();
    }
}

QCoro::Task<> SplashGate::boot()
{
    QPointer<SplashGate> self(this);
    AppContext &context = m_services.context;
    ConnectionBinder &binder = m_services.binder;

    // The saved session: checked against the backend at start, for at most the restore limit.
    const auto deadline = std::chrono::steady_clock::now() + m_timing.restoreLimit;
    while (self) {
        if (!context.auth().hydrating() || std::chrono::steady_clock::now() >= deadline)
            break;
        co_await QCoro::sleepFor(m_timing.restoreStep);
    }
    if (!self)
        co_return;

    if (context.auth().step() == AuthStep::signedIn) {
        // A catalogue at hand: with none cached, the fetch is worth a short wait.
        const bool haveCached = context.cachedConfig().value() && *context.cachedConfig().value();
        if (!haveCached)
            co_await context.vpnConfig().settled(m_timing.catalogueLimit);
        if (!self)
            co_return;

        // The fleet: waited for only when the chosen server has no measured latency to show.
        const std::optional<std::string> selected = context.selectedServerId().value();
        const PingMap &pings = context.pingMap().value();
        const auto held = selected ? pings.find(*selected) : pings.end();
        if (held != pings.end() && held->second >= kMinMeasuredPingMs)
            binder.pingFleet();
        else
            co_await finishesWithin(binder.pingFleet(), m_timing.pingLimit);
        if (!self)
            co_return;
    }
    m_bootDone = true;
    tryFinish();
}

void SplashGate::tryFinish()
{
    if (m_done || !m_animationDone || !m_bootDone)
        return;
    m_done = true;
    m_timeline.stop();
    delete m_cover;
    m_cover = nullptr;
    emit finished();
}

} // namespace zarn
