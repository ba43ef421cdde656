#pragma once

#include <QCache>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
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
// Small repaints keep the tiles they use (at most about a megabyte) for the current size, theme and
// intensity, so a child repainting over the light costs a copy of pixels, not gradients; a paint of
// the whole page keeps none.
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

    qreal m_intensity = 0.28;
    QPointer<QWidget> m_child;
    void drawPiece(QPainter &p, const QImage &tile, const QRect &tileArea, const QRect &device, qreal dpr);

    static constexpr int kTile = 128; // device pixels
    // Rendered tiles by position, costed in KiB: at most about a megabyte of light is kept.
    QCache<int, QImage> m_tiles{1024};
    qreal m_tilesDpr = 0;
};

} // namespace zarn
