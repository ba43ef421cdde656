/*
 * Draws the round connect control and runs its clocks. The setters store a phase, size or text,
 * then drop the cached disc picture and ask for a repaint; four animations write plain numbers
 * (spin, pulse, scale, blend of looks) that painting reads back. paintEvent lays down the cached
 * disc first, then the tick sprites and the accent for the phase, whose colours and angles come
 * from the ring rules. Visibility and reduced motion are checked in one place, syncMotion, so
 * whatever changes either of them has to lead there.
 */
#include "app/widgets/visuals/connect_button.h"

#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/soft_paint.h"

#include <QConicalGradient>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace zarn {

namespace {


// QColor::fromRgb ignores the alpha byte of `rgb`, so the opacity comes from `alpha` alone:
// 0xFFFFFFFF with 0.10 is white at 10 %.
QColor rgba(QRgb rgb, qreal alpha)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// An arc of a circle as a path; angles in radians, clockwise on screen, as the ring rules use them.
QPainterPath arcPath(QPointF centre, qreal radius, qreal from, qreal sweep)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Qt measures arc angles in degrees counter-clockwise, hence the minus sign here and on the
    // sweep: -pi/2, the top in the ring rules, becomes +90.
    const qreal startDeg = -from * 180 / std::numbers::pi;
    QPainterPath path;
    // Moves to the start of the arc first; arcTo alone would join it to the path's origin with a
    // straight line.
    path.arcMoveTo(box, startDeg);
    path.arcTo(box, startDeg, -sweep * 180 / std::numbers::pi);
    return path;
}

// Fills `out` with the colour, its coverage taken from the mask (premultiplied).
void tint(const QImage &mask, QRgb colour, QImage &out)
{
    // Both images must have the same size, with one byte per pixel in the mask and four in `out`.
    // The colour is multiplied by its own alpha once, then by the coverage of each pixel: red 200
    // at alpha 128 gives 100, and under coverage 128 the pixel gets red 50 and alpha 64.
    const uint alpha = qAlpha(colour);
    const uint red = qRed(colour) * alpha / 255;
    const uint green = qGreen(colour) * alpha / 255;
    const uint blue = qBlue(colour) * alpha / 255;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *coverage = mask.constScanLine(y);
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            const uint k = coverage[x];
            line[x] = qRgba(static_cast<int>(red * k / 255), static_cast<int>(green * k / 255),
                            static_cast<int>(blue * k / 255), static_cast<int>(alpha * k / 255));
        }
    }
}

} // namespace

ConnectButton::ConnectButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_NoSystemBackground);

    m_spin.setObjectName(QStringLiteral("spin"));
    // The animation is a member as well as a child object. Members are destroyed before the
    // QObject base deletes its children, and the animation then leaves the child list by itself,
    // so it is not deleted twice.
    m_spin.setParent(this);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    m_spin.setDuration(2000);
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // A step the gate turns down leaves m_spinValue alone, so spin() stays at the last
        // position a repaint was asked for. The gate is asked only while the clock is running.
        if (m_spin.state() == QAbstractAnimation::Running && !m_spinGate.pass())
            return;
        m_spinValue = v.toReal();
        updateRing();
    });

    m_pulse.setObjectName(QStringLiteral("pulse"));
    m_pulse.setParent(this);
    m_pulse.setStartValue(0.0);
    m_pulse.setEndValue(1.0);
    m_pulse.setDuration(600);
    connect(&m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_pulseValue = v.toReal();
        updateRing();
    });

    m_scale.setObjectName(QStringLiteral("scale"));
    m_scale.setParent(this);
    m_scale.setDuration(120);
    m_scale.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scale, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scaleValue = v.toReal();
        update();
    });

    m_look.setObjectName(QStringLiteral("look"));
    m_look.setParent(this);
    m_look.setStartValue(0.0);
    m_look.setEndValue(1.0);
    m_look.setDuration(400);
    m_look.setEasingCurve(QEasingCurve::InOutCubic);
    // The value itself is not stored: currentLook() reads it from the animation when the disc is
    // next painted.
    connect(&m_look, &QVariantAnimation::valueChanged, this, [this] { invalidateDisc(); });

    connect(this, &QAbstractButton::pressed, this, [this] { animateScale(0.97); });
    connect(this, &QAbstractButton::released, this, [this] { animateScale(1.0); });
    // There may be no Motion object, in which case the button simply gets no change notices. With
    // `this` as context the connection ends with the button.
    if (Motion *motion = Motion::instance())
        connect(motion, &Motion::changed, this, [this] {
            syncMotion();
            update();
        });

    // Both ends of the blend start out equal, so the first paint has a valid look although no
    // blend has run.
    m_lookFrom = m_lookTo = lookFor(m_phase);
    setAccessibleName(connectButtonAccessibleName(m_phase));
    setFixedSize(sizeHint());
}

int ConnectButton::overhang(int diameter)
{
    // The pulse ring grows to 1.28 times the ring radius.
    const qreal ring = diameter / 2.0 - 22;
    // The 22 is the two insets of ringGeometry, 6 and 16, and must follow them. For a diameter of
    // 240 the ring radius is 98, the pulse reaches 125.44, and the overhang is ceil(125.44 + 1 -
    // 120) = 7, so the widget is 254 wide. Small buttons need no extra room and get 0.
    return std::max(0, static_cast<int>(std::ceil(1.28 * ring + 1 - diameter / 2.0)));
}

QSize ConnectButton::sizeHint() const
{
    const int side = m_diameter + 2 * overhang(m_diameter);
    return {side, side};
}

void ConnectButton::setPhase(VpnPhase phase)
{
    if (phase == m_phase)
        return;
    // Read before m_look is stopped and m_lookTo replaced, so a phase change in mid blend goes on
    // from the colours on screen instead of jumping.
    const DiscLook from = currentLook();
    m_phase = phase;
    setAccessibleName(connectButtonAccessibleName(phase));

    // The pulse plays only for a button that is on screen at this moment; one that is shown later
    // finds the value at 0 and draws the plain connected ring.
    if (phase == VpnPhase::connected && isVisible() && !Motion::reduced()) {
        m_pulse.stop();
        m_pulse.start();
    } else {
        m_pulse.stop();
        m_pulseValue = 0;
    }
    // Disconnecting also has the comet, but with spin at 0: it stands still with its head at the
    // top.
    if (phase != VpnPhase::connecting) {
        m_spin.stop(); // idle: no clock left running
        m_spinValue = 0;
    }
    // Has to come after m_phase is set, since syncMotion decides from it whether the comet turns.
    syncMotion();

    m_lookFrom = from;
    m_lookTo = lookFor(phase);
    m_look.stop();
    // A hidden button does not blend: with m_look stopped, currentLook() returns the new look at
    // once.
    if (isVisible())
        m_look.start();
    invalidateDisc();
}

void ConnectButton::setDiameter(int diameter)
{
    // At 48 the ring radius is 24 - 22 = 2; below 44 it would turn negative.
    diameter = std::max(diameter, 48);
    if (diameter == m_diameter)
        return;
    // Stored before the resize, because sizeHint() and resizeEvent() both read it. A larger
    // diameter gives a larger side, so each real change leads to a resize event, which rebuilds
    // the ring geometry.
    m_diameter = diameter;
    setFixedSize(sizeHint());
    updateGeometry();
    invalidateDisc();
}

void ConnectButton::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    invalidateDisc();
}

void ConnectButton::setHint(const QString &hint)
{
    if (hint == m_hint)
        return;
    m_hint = hint;
    invalidateDisc();
}

qreal ConnectButton::spin() const
{
    return m_spinValue;
}

qreal ConnectButton::pulse() const
{
    return m_pulseValue;
}

void ConnectButton::syncMotion()
{
    // The comet turns only if all three hold. Calling this again with nothing changed does
    // nothing, so a running clock is not thrown back to its start.
    const bool wanted = m_phase == VpnPhase::connecting && isVisible() && !Motion::reduced();
    if (wanted && m_spin.state() != QAbstractAnimation::Running) {
        m_spin.start();
    } else if (!wanted && m_spin.state() != QAbstractAnimation::Stopped) {
        m_spin.stop();
        m_spinValue = 0;
    }
    // The pulse is only ever cut short here, not started: switching reduced motion off again does
    // not replay it.
    if (Motion::reduced() && m_pulse.state() != QAbstractAnimation::Stopped) {
        m_pulse.stop();
        m_pulseValue = 0;
    }
}

void ConnectButton::animateScale(qreal target)
{
    // Starts from the scale reached so far, so a quick release does not jump: let go at 0.98, the
    // button grows from 0.98 to 1.0. A hidden button takes the target straight away.
    m_scale.stop();
    if (!isVisible()) {
        m_scaleValue = target;
        return;
    }
    m_scale.setStartValue(m_scaleValue);
    m_scale.setEndValue(target);
    m_scale.start();
}

ConnectButton::DiscLook ConnectButton::lookFor(VpnPhase phase) const
{
    // Only the connected phase has a look of its own; the other four share the one below, so the
    // border and glow visibly change only on entering or leaving connected.
    if (phase == VpnPhase::connected)
        return {.border = rgba(tone::green, 0.85), .borderWidth = 1.5, .glow = 1};
    const bool dark = ZarnScheme::of(this).isDark;
    // The faint rim is white on the dark page; on the light page white would vanish, so it takes
    // the hairline colour there.
    return {
        .border = dark ? rgba(0xFFFFFFFF, 0.10) : ZarnScheme::light().hairline, .borderWidth = 1, .glow = 0};
}

ConnectButton::DiscLook ConnectButton::currentLook() const
{
    // With no blend running the target look is the answer, including for a button that was hidden
    // when its phase changed.
    if (m_look.state() != QAbstractAnimation::Running)
        return m_lookTo;
    // The easing curve is already in this value. Halfway from disconnected to connected, at 0.5,
    // the border is 1.25 wide and the glow 0.5.
    const qreal t = m_look.currentValue().toReal();
    return {.border = mixColours(m_lookFrom.border, m_lookTo.border, t),
            .borderWidth = m_lookFrom.borderWidth + (m_lookTo.borderWidth - m_lookFrom.borderWidth) * t,
            .glow = m_lookFrom.glow + (m_lookTo.glow - m_lookFrom.glow) * t};
}

void ConnectButton::invalidateDisc()
{
    // A null pixmap marks the cache as empty. Several setters in a row cost a single rebuild, in
    // the next paintEvent.
    m_disc = QPixmap();
    update();
}

void ConnectButton::updateRing()
{
    // The comet and the pulse live on and outside the ring: leave out the square inside it, so the
    // disc (and what lies under it) is not redrawn with every step of the clock.
    const qreal inner = (m_ring.ringRadius * m_scaleValue - 3) / std::numbers::sqrt2;
    if (inner <= 0) {
        update();
        return;
    }
    const QPointF c = centre();
    // toAlignedRect rounds outwards, so one pixel is taken off each side again; otherwise the hole
    // could reach past the square and leave stale pixels near the ring.
    const QRect hole =
        QRectF(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner).toAlignedRect().adjusted(1, 1, -1, -1);
    update(QRegion(rect()).subtracted(hole));
}

QPointF ConnectButton::centre() const
{
    return QRectF(rect()).center();
}

bool ConnectButton::hitButton(const QPoint &pos) const
{
    // Only the circle takes presses. With a diameter of 240 a point 120 from the centre still
    // counts, while the corners of the widget, about 180 away, and the overhang do not.
    const QPointF d = QPointF(pos) - centre();
    return std::hypot(d.x(), d.y()) <= m_diameter / 2.0;
}

void ConnectButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_ring = ringGeometry(centre(), m_diameter);
    // No screen has a ratio of 0, so this makes the next paint rebuild the tick sprites from the
    // new geometry.
    m_ticksDpr = 0;
    m_disc = QPixmap();
}

void ConnectButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    syncMotion();
}

void ConnectButton::hideEvent(QHideEvent *event)
{
    // When hide() sends this event isVisible() is already false, so syncMotion stops the comet.
    QAbstractButton::hideEvent(event);
    syncMotion();
}

void ConnectButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // A blend under way holds colours from before the change, so it is dropped and both ends
        // take the look worked out afresh.
        m_look.stop();
        m_lookFrom = m_lookTo = lookFor(m_phase);
        invalidateDisc();
    }
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_scaleValue != 1.0) {
        const QPointF c = centre();
        // Moves the centre to the origin, scales, and moves it back, so the button shrinks towards
        // its middle and not towards the top left corner.
        p.translate(c);
        p.scale(m_scaleValue, m_scaleValue);
        p.translate(-c);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
    }
    // The still parts first (ring hairline, disc with its shadow and glow; they do not overlap the
    // ticks or the arc), then what moves on top: one cached copy instead of several soft shapes.
    const qreal dpr = devicePixelRatioF();
    // Also rebuilt when the window moves to a screen with another pixel ratio. The pixmap is sized
    // in device pixels: a side of 254 at 1.5 is 381.
    if (m_disc.isNull() || m_disc.devicePixelRatio() != dpr) {
        m_disc = QPixmap(size() * dpr);
        m_disc.setDevicePixelRatio(dpr);
        m_disc.fill(Qt::transparent);
        QPainter dp(&m_disc);
        dp.setRenderHint(QPainter::Antialiasing);
        dp.setRenderHint(QPainter::TextAntialiasing);
        dp.setBrush(Qt::NoBrush);
        dp.setPen(QPen(rgba(0xFFFFFFFF, 0.12), 1));
        dp.drawEllipse(m_ring.centre, m_ring.ringRadius, m_ring.ringRadius);
        paintDisc(dp);
    }
    p.drawPixmap(QPointF(0, 0), m_disc);

    const bool still = Motion::reduced();
    paintRing(p, still ? 0 : m_spinValue, still ? 0 : m_pulseValue);
}

void ConnectButton::paintRing(QPainter &p, qreal spin, qreal pulse) const
{
    const QPointF c = m_ring.centre;
    const qreal r = m_ring.ringRadius;

    const qreal dpr = p.device()->devicePixelRatioF();
    // Sprites are built on the first paint after a resize or a change of pixel ratio, as only the
    // paint device tells the ratio for certain.
    if (m_ticksDpr != dpr)
        buildTickSprites(dpr);
    for (int i = 0; i < kRingTickCount; ++i) {
        TickSprite &t = m_ticks[static_cast<size_t>(i)];
        const QRgb colour = tickColour(m_phase, ringTickAngle(i), spin, isMajorTick(i)).rgba();
        // In a still phase no colour changes and no tick is tinted. While the comet turns, the
        // ticks outside its 120 degree tail keep their grey, so roughly a third of the 72 are
        // tinted per step.
        if (colour != t.colour) {
            tint(t.mask, colour, t.tinted);
            t.colour = colour;
        }
        p.drawImage(t.topLeft, t.tinted);
    }

    switch (ringAccent(m_phase)) {
    case RingAccent::comet: {
        const qreal head = cometHeadAngle(spin);
        const qreal length = 0.9 * std::numbers::pi;
        // The gradient turns counter-clockwise from the head, i.e. back along the tail.
        QConicalGradient shade(c, -head * 180 / std::numbers::pi);
        shade.setColorAt(0.0, QColor::fromRgb(tone::gold));
        // The tail is 162 degrees long, so it is fully clear at 0.45 of the turn. From there to
        // 1.0 the gradient climbs back to gold, which shows only under the caps, as the arc does
        // not reach there.
        shade.setColorAt(length / (2 * std::numbers::pi), rgba(tone::gold, 0));
        shade.setColorAt(1.0, QColor::fromRgb(tone::gold)); // the round cap just past the head
        p.setPen(QPen(QBrush(shade), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(arcPath(c, r, head - length, length));
        break;
    }
    case RingAccent::connectedRing: {
        // At 0 and at 1 nothing is drawn, so the resting and the finished pulse look alike.
        // Halfway, a ring of radius 98 has a pulse at 111.7, 2.5 wide, with opacity 0.225.
        if (pulse > 0 && pulse < 1) {
            const qreal pr = r * (1 + 0.28 * pulse);
            p.setPen(QPen(rgba(tone::green, 0.45 * (1 - pulse)), 5 * (1 - pulse)));
            p.drawEllipse(c, pr, pr);
        }
        paintSoftRing(p, c, r, 6, 6, rgba(tone::green, 0.18));
        QLinearGradient shade(c - QPointF(r, r), c + QPointF(r, r));
        shade.setColorAt(0, QColor::fromRgb(tone::green));
        shade.setColorAt(1, QColor::fromRgb(tone::blue));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(shade), 2.5));
        p.drawEllipse(c, r, r);
        break;
    }
    case RingAccent::idleArc:
        p.setPen(QPen(rgba(tone::gold, 0.75), 2, Qt::SolidLine, Qt::RoundCap));
        // Starts 0.35 radians before the top and sweeps 0.7, about 40 degrees in all.
        p.drawPath(arcPath(c, r, -std::numbers::pi / 2 - 0.35, 0.7));
        break;
    }
}

void ConnectButton::buildTickSprites(qreal dpr) const
{
    for (int i = 0; i < kRingTickCount; ++i) {
        const QLineF line = m_ring.ticks[static_cast<size_t>(i)];
        const qreal width = isMajorTick(i) ? 1.6 : 1.1;
        // Whole device pixels, so the sprite lands on the grid without resampling.
        const QRectF box = QRectF(line.p1(), line.p2()).normalized().adjusted(-width, -width, width, width);
        // At a ratio of 1.5 a left edge of 10.4 is device pixel 15.6; it is floored to 15, and the
        // origin becomes 10.
        const QPointF origin(std::floor(box.left() * dpr) / dpr, std::floor(box.top() * dpr) / dpr);
        const QSize pixels(static_cast<int>(std::ceil((box.right() - origin.x()) * dpr)) + 1,
                           static_cast<int>(std::ceil((box.bottom() - origin.y()) * dpr)) + 1);
        TickSprite &t = m_ticks[static_cast<size_t>(i)];
        QImage drawn(pixels, QImage::Format_Alpha8);
        drawn.fill(0);
        {
            // The inner block ends this painter before the image is copied below.
            QPainter mp(&drawn);
            mp.setRenderHint(QPainter::Antialiasing);
            mp.scale(dpr, dpr);
            mp.translate(-origin);
            mp.setPen(QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap));
            mp.drawLine(line);
        }
        // An image once painted on keeps its paint engine (a few KiB) as long as it lives; the
        // sprite keeps a plain copy.
        t.mask = drawn.copy();
        t.tinted = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // The mask has no ratio, so tint() works pixel by pixel; the tinted copy needs it to be
        // drawn at its logical size.
        t.tinted.setDevicePixelRatio(dpr);
        // Forces a first tint, without which the new image would show undefined pixels. It works
        // because the faintest tick colour still has an alpha of 0.3.
        t.colour = 0;
        t.topLeft = origin;
    }
    m_ticksDpr = dpr;
}

void ConnectButton::paintDisc(QPainter &p) const
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    const qreal s = m_diameter;
    const QPointF c = centre();
    const qreal discR = 0.3 * s;
    const DiscLook look = currentLook();

    paintSoftDisc(p, c + QPointF(0, 0.025 * s), discR, blurRadiusToSigma(0.09 * s),
                  QColor(0, 0, 0, scheme.isDark ? 140 : 40));
    if (look.glow > 0)
        paintSoftDisc(p, c, discR + 2, blurRadiusToSigma(0.12 * s), rgba(tone::green, 0.30 * look.glow));

    QLinearGradient fill(c.x(), c.y() - discR, c.x(), c.y() + discR);
    fill.setColorAt(0, scheme.isDark ? scheme.surfaceRaised : scheme.surface);
    fill.setColorAt(1, scheme.isDark ? scheme.surface : scheme.surfaceRaised);
    p.setBrush(fill);
    p.setPen(QPen(look.border, look.borderWidth));
    // The stroke lies half outside its path, so the radius is cut by half the border: its outer
    // edge stays at discR whatever the width.
    p.drawEllipse(c, discR - look.borderWidth / 2, discR - look.borderWidth / 2);

    const bool up = m_phase == VpnPhase::connected;
    const char16_t glyph = up                                ? icon::verifiedUser
                           : m_phase == VpnPhase::connecting ? icon::autorenew
                                                             : icon::powerSettingsNew;
    const QColor iconColour = QColor::fromRgb(up                                ? tone::green
                                              : m_phase == VpnPhase::connecting ? tone::amber
                                                                                : tone::grey);
    const QFont iconFont = zarnIconFont(0.15 * s);
    QFont labelFont = zarnFont(10.5, QFont::Bold);
    // Goes with the shift of 0.9, half of this, where the label is drawn; change both together.
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.8);
    const QFont hintFont = zarnFont(10);
    const QFontMetricsF iconMetrics(iconFont);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF hintMetrics(hintFont);

    const qreal iconBox = 0.15 * s;
    const qreal textWidth = 2 * discR - 0.14 * s;
    const QString label = labelMetrics.elidedText(m_label, Qt::ElideRight, 2 * discR - 0.08 * s);
    const int hintFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // The height of 1000 is only room to wrap in; the width alone limits the hint, and the height
    // it needs comes back in the result.
    const QRectF hintBounds =
        m_hint.isEmpty() ? QRectF()
                         : hintMetrics.boundingRect(QRectF(0, 0, textWidth, 1000), hintFlags, m_hint);
    const qreal labelHeight = m_label.isEmpty() ? 0 : labelMetrics.height();
    // An empty label or hint drops out together with its gap. At a diameter of 240 with neither,
    // the block is just the icon, 36 high, starting 18 above the centre.
    const qreal block = iconBox + (labelHeight > 0 ? 8 + labelHeight : 0) +
                        (hintBounds.isEmpty() ? 0 : 2 + hintBounds.height());
    qreal y = c.y() - block / 2;

    // Icon glyphs carry their own padding; centre the inked part in its box.
    const QString iconText = icon::glyph(glyph);
    // This rectangle is relative to the baseline origin that drawText takes, so subtracting its
    // centre puts the ink in the middle of the icon box.
    const QRectF ink = iconMetrics.tightBoundingRect(iconText);
    p.setFont(iconFont);
    p.setPen(iconColour);
    p.drawText(QPointF(c.x() - ink.center().x(), y + iconBox / 2 - ink.center().y()), iconText);
    y += iconBox;

    if (labelHeight > 0) {
        y += 8;
        p.setFont(labelFont);
        p.setPen(QColor::fromRgb(up ? tone::green : tone::gold));
        // Letter spacing also follows the last letter; shift half of it back to stay centred.
        p.drawText(QRectF(c.x() - discR + 0.9, y, 2 * discR, labelHeight), Qt::AlignHCenter | Qt::AlignTop,
                   label);
        y += labelHeight;
    }
    if (!hintBounds.isEmpty()) {
        y += 2;
        p.setFont(hintFont);
        p.setPen(QColor::fromRgb(up ? tone::green : tone::greyDim));
        p.drawText(QRectF(c.x() - textWidth / 2, y, textWidth, hintBounds.height()), hintFlags, m_hint);
    }
}

} // namespace zarn
