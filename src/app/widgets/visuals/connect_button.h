#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/connect_ring.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QVariantAnimation>

#include <array>

namespace zarn {

// The round connect control: a ring of 72 ticks coloured by phase, a comet while the tunnel comes
// up or goes down, a pulse when it is up, and an inner disc with icon, label and hint.
//
// A tap emits clicked() in every phase; the screen decides what it means. The clocks are child
// animations that run only while their phase needs them ("spin" while connecting, "pulse" once on
// connecting, "scale" for press feedback, "look" for the disc's change of look): with nothing
// moving the button keeps no timer and never repaints. The comet steps at most 30 times a second
// (FrameGate) and repaints only the ring, not the disc inside it. With reduced motion
// (Motion::reduced) the ring is drawn as if spin and pulse were 0.
//
// The widget is a square of diameter() plus overhang() on every side, room for the pulse ring.
class ConnectButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit ConnectButton(QWidget *parent = nullptr);

    VpnPhase phase() const { return m_phase; }
    void setPhase(VpnPhase phase);

    int diameter() const { return m_diameter; }
    void setDiameter(int diameter);
    static int overhang(int diameter);

    QString label() const { return m_label; }
    void setLabel(const QString &label);
    QString hint() const { return m_hint; }
    void setHint(const QString &hint);

    qreal spin() const;  // turns, 0..1
    qreal pulse() const; // 0..1
    qreal pressScale() const { return m_scaleValue; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    // What the inner disc looks like; blended over 400 ms when the phase changes.
    struct DiscLook {
        QColor border;
        qreal borderWidth = 1;
        qreal glow = 0; // 0..1, the green glow of the connected disc
    };
    DiscLook lookFor(VpnPhase phase) const;
    DiscLook currentLook() const;
    void syncMotion();
    void animateScale(qreal target);
    void invalidateDisc();
    void updateRing();
    void paintRing(QPainter &p, qreal spin, qreal pulse) const;
    void paintDisc(QPainter &p) const;
    QPointF centre() const;

    VpnPhase m_phase = VpnPhase::disconnected;
    int m_diameter = 240;
    QString m_label;
    QString m_hint;

    QVariantAnimation m_spin;
    FrameGate m_spinGate;
    QVariantAnimation m_pulse;
    QVariantAnimation m_scale;
    QVariantAnimation m_look;
    qreal m_spinValue = 0;
    qreal m_pulseValue = 0;
    qreal m_scaleValue = 1;
    DiscLook m_lookFrom;
    DiscLook m_lookTo;

    // Each tick drawn once per size as a white mask, and a copy tinted with its current colour:
    // per frame only the ticks whose colour changed are tinted again, and none is stroked. (Qt
    // hands every antialiased stroke to its thread pool; 72 of them a frame cost more than all
    // the rest of the ring.)
    struct TickSprite {
        QImage mask;
        QImage tinted;
        QRgb colour = 0; // of `tinted`; 0 (never a tick colour) until first tinted
        QPointF topLeft;
    };
    void buildTickSprites(qreal dpr) const;

    RingGeometry m_ring; // rebuilt on resize only
    mutable std::array<TickSprite, kRingTickCount> m_ticks;
    mutable qreal m_ticksDpr = 0;
    mutable QPixmap m_disc; // disc, glow, shadow, icon and text; rebuilt when they change
};

} // namespace zarn
