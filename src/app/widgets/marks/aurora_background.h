#pragma once

#include <QCache>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

namespace zarn {

// The two glows behind a page for a theme, intensity and area: gold from above the top edge and
// green just above the middle. Above 2,000,000 square px they are left out (full-window gradients
// get expensive) and only the page colour remains.
struct AuroraGlows {
    bool drawn = false;
    qreal goldOpacity = 0;
    qreal greenOpacity = 0;
    QPointF goldCentre;
    qreal goldRadius = 0;
    QPointF greenCentre;
    qreal greenRadius = 0;
};
AuroraGlows auroraGlows(bool dark, qreal intensity, const QSizeF &area);

// Soft coloured light behind a whole page. The light is rendered in tiles as the page is painted.
// Repaints of part of the page keep the tiles they use (at most four megabytes) for the current size,
// theme and intensity, so a child moving in front of the light (the waves' band, frame after frame)
// costs a copy of pixels, not gradients; a paint of the whole page keeps none. Kept tiles are let go
// once nothing has been painted over them for a moment: an idle page holds no light of its own.
class AuroraBackground : public QWidget {
    Q_OBJECT

public:
    explicit AuroraBackground(QWidget *parent = nullptr);

    qreal intensity() const { return m_intensity; }
    void setIntensity(qreal intensity);

    // How many rendered tiles of light are kept now.
    int keptTiles() const { return static_cast<int>(m_tiles.count()); }

    // The page in front of the light; owned by the background and fills it.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void invalidate();
    void forgetTiles();

    qreal m_intensity = 0.28;
    QPointer<QWidget> m_child;
    void drawPiece(QPainter &p, const QImage &tile, const QRect &tileArea, const QRect &device, qreal dpr);

    static constexpr int kTile = 128; // device pixels
    // Rendered tiles by position, costed in KiB: at most four megabytes of light are kept.
    QCache<int, QImage> m_tiles{4096};
    QSet<int> m_seen; // tiles repainted once since the last let-go: kept if asked for again
    QTimer m_letGo;   // the kept tiles go when it fires: nothing has been painted for a moment
    qreal m_tilesDpr = 0;
};

} // namespace zarn
