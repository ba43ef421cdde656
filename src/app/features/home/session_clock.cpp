/*
 * Shows the time since a start as text, renewed by a single-shot timer at each whole second. Every
 * timeout arms the next one through schedule(), which stops the timer when there is no start or
 * the widget is hidden; showing the widget arms it again. The elapsed time is read from the clock
 * each time rather than counted in ticks, so late ticks do not add up. The fade changes only the
 * opacity used for painting and does not hide the widget.
 */
#include "app/features/home/session_clock.h"

#include "app/features/home/home_texts.h"
#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/tabular_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <chrono>

namespace zarn {

namespace {

// A steady clock does not jump when the system time is set, but its zero point is arbitrary, so a
// start is only meaningful if it was read from the same clock.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QFont clockFont(qreal size)
{
    QFont font = zarnFont(size, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

} // namespace

SessionClock::SessionClock(qreal textSize, QWidget *parent)
    : QWidget(parent), m_textSize(textSize), m_now(steadyMs)
{
    setObjectName(QStringLiteral("SessionClock"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Single-shot because the wait is worked out afresh for each tick.
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        refreshName();
        update();
        schedule();
    });
    m_fade.setParent(this);
    m_fade.setDuration(240);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_opacity = v.toReal();
        update();
    });
    setAccessibleName(text());
}

void SessionClock::setNow(Now now)
{
    m_now = std::move(now);
    schedule();
    update();
}

void SessionClock::setStart(std::optional<qint64> startMs)
{
    if (startMs == m_start)
        return;
    m_start = startMs;
    refreshName();
    schedule();
    update();
}

void SessionClock::setPresent(bool present)
{
    if (present == m_present)
        return;
    m_present = present;
    // Stopped first, so that a running fade cannot overwrite an opacity set directly below.
    m_fade.stop();
    const qreal target = present ? 1 : 0;
    if (!isVisible() || Motion::reduced()) {
        m_opacity = target;
        update();
        return;
    }
    // Starts from the current opacity, so a change of mind halfway, say at 0.4, turns round
    // without a jump.
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(target);
    m_fade.start();
}

void SessionClock::refreshName()
{
    const QString shown = text();
    if (shown != accessibleName())
        setAccessibleName(shown);
}

qint64 SessionClock::elapsedMs() const
{
    // A start later than the clock's present reading counts as zero, not as a negative time.
    return m_start ? std::max<qint64>(0, m_now() - *m_start) : 0;
}

QString SessionClock::text() const
{
    return formatSessionClock(elapsedMs() / 1000);
}

void SessionClock::schedule()
{
    // Wake on the next whole second of the session, and only when there is something to count.
    if (!m_start || !isVisible()) {
        m_tick.stop();
        return;
    }
    // At 12340 ms the remainder is 340, so the wait is 660 ms and the tick falls at 13000. Exactly
    // on a second it waits the full 1000, so the interval is never zero.
    m_tick.start(static_cast<int>(1000 - elapsedMs() % 1000));
}

void SessionClock::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    schedule();
}

void SessionClock::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_tick.stop();
}

QSize SessionClock::sizeHint() const
{
    const QFontMetricsF m(clockFont(m_textSize));
    // Measured on a fixed sample, not the current text, so the layout does not shift as the
    // figures change.
    return {static_cast<int>(std::ceil(tabularTextWidth(m, QStringLiteral("00:00:00")))) + 4,
            static_cast<int>(std::ceil(m.height()))};
}

void SessionClock::paintEvent(QPaintEvent *)
{
    const QString shown = text();
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setOpacity(m_opacity);
    const QFont font = clockFont(m_textSize);
    const QFontMetricsF m(font);
    p.setFont(font);
    p.setPen(ZarnScheme::of(this).displayInk);
    const qreal w = tabularTextWidth(m, shown);
    drawTabularText(p, QPointF((width() - w) / 2, (height() - m.height()) / 2 + m.ascent()), shown);
}

} // namespace zarn
