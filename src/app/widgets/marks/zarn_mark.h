#pragma once

#include <QLineF>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace zarn {

// Where the parts of the logo go for a square of side s and a drawing progress. Angles are
// radians, clockwise on screen from +x: the arch starts at its left end (pi) and sweeps over the
// top towards the right end (2 pi).
struct ZarnMarkGeometry {
    qreal side = 0;
    qreal progress = 0; // clamped to 0..1
    qreal tileRadius = 0;
    QPointF archCentre;
    qreal archRadius = 0;
    qreal strokeWidth = 0;
    qreal archStart = 0;
    qreal archSweep = 0;
    qreal glowSigma = 0;
    std::optional<QLineF> greenPier; // near the left end, once progress >= 0.02
    std::optional<QLineF> goldPier;  // at the right end, only when fully drawn
    QPointF lightCentre;
    qreal lightRadius = 0;
    qreal lightOpacity = 0;
};
ZarnMarkGeometry zarnMarkGeometry(qreal side, qreal progress);

// The product's logo: an arch over two piers with a light beneath, optionally on its rounded tile
// and over a soft glow; `progress` draws it from left to right (the splash animates it). The
// drawing is cached and redrawn only when progress, tile, glow or size change.
class ZarnMark : public QWidget {
    Q_OBJECT

public:
    explicit ZarnMark(QWidget *parent = nullptr);

    int markSize() const { return m_size; }
    void setMarkSize(int size);
    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);
    bool tile() const { return m_tile; }
    void setTile(bool tile);
    bool glow() const { return m_glow; }
    void setGlow(bool glow);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void invalidate();

    int m_size = 96;
    qreal m_progress = 1;
    bool m_tile = false;
    bool m_glow = false;
    QPixmap m_cache;
};

// Paints the mark into the square (for places that draw without a widget, e.g. a title bar).
void paintZarnMark(QPainter &p, const QRectF &square, qreal progress, bool tile, bool glow);

} // namespace zarn
