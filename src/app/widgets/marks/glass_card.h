#pragma once

#include <QMargins>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

namespace zarn {

struct ZarnScheme;

// The card's rim and surface inside `outer` (widget coordinates), for panels that paint a card
// look of their own. The shapes are kept for the last rectangle and radius: the rim is one rounded
// rectangle cut out of another, and cutting it anew for every frame that passes over the card
// costs more than filling it.
class GlassSurface {
public:
    void paint(QPainter &p, const QRectF &outer, qreal radius, const ZarnScheme &scheme);

private:
    QRectF m_outer;
    qreal m_radius = -1;
    QPainterPath m_rim;
    QPainterPath m_inner;
};

// The frosted card that holds most panels: a 1 px rim shaded top to bottom around a translucent
// surface (dark theme) or a flat one with a warm shadow (light theme), with an optional green glow
// (`highlight`).
//
// A widget cannot paint outside its own rectangle, so the shadow and the glow are drawn into the
// card's `bleed`: room kept around the visible card inside the widget. With no bleed (the default)
// the card fills the widget and its outside effects are left out.
class GlassCard : public QWidget {
    Q_OBJECT

public:
    explicit GlassCard(QWidget *parent = nullptr);

    // The content, laid out inside the padding; owned by the card.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    void setPadding(const QMargins &padding);
    void setPadding(int padding) { setPadding(QMargins(padding, padding, padding, padding)); }
    QMargins padding() const { return m_padding; }

    void setRadius(qreal radius);
    qreal radius() const { return m_radius; }

    void setHighlight(bool highlight);
    bool highlight() const { return m_highlight; }

    void setBleed(const QMargins &bleed);
    QMargins bleed() const { return m_bleed; }
    // Room that shows the whole shadow and glow.
    static QMargins fullBleed();

    QRect cardRect() const { return rect().marginsRemoved(m_bleed); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayout();
    void invalidate();

    QPointer<QWidget> m_child;
    QMargins m_padding{16, 16, 16, 16};
    QMargins m_bleed;
    qreal m_radius = 20;
    bool m_highlight = false;
    QPixmap m_outside; // shadow and glow for the current size and theme, when the card has them
    GlassSurface m_surface;
};

} // namespace zarn
