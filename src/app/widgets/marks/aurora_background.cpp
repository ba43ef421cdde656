#include "app/widgets/marks/aurora_background.h"

#include "app/foundation/zarn_scheme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarn {

namespace {

constexpr qreal kMaxGlowArea = 2'000'000;
// How long kept tiles outlive the last paint that used them: longer than the pause between two frames
// of an animation or two keystrokes of a search (their repaints find them), short enough that a page
// at rest soon holds none.
constexpr int kLetGoMs = 1000;

struct Rgb {
    float r, g, b;
};

Rgb rgbOf(const QColor &c)
{
    return {c.redF(), c.greenF(), c.blueF()};
}

// One radial glow over the pixel: from the glow colour at `opacity` in the centre to transparent
// page colour at the radius, colour and alpha interpolated apart and laid over what is there.
void addGlow(Rgb &px, float d, float radius, const Rgb &colour, const Rgb &page, float opacity)
{
    if (opacity <= 0 || d >= radius)
        return;
    const float t = d / radius;
    const float a = opacity * (1 - t);
    px.r = px.r * (1 - a) + (colour.r + (page.r - colour.r) * t) * a;
    px.g = px.g * (1 - a) + (colour.g + (page.g - colour.g) * t) * a;
    px.b = px.b * (1 - a) + (colour.b + (page.b - colour.b) * t) * a;
}

// A piece of the page with its glows (`area` in device pixels of the whole page), computed per pixel
// in floating point and rounded with an ordered dither: such faint, wide gradients would otherwise
// show 8-bit steps as rings. The dither follows the page's pixels, so pieces join without a seam.
QImage renderAurora(const QRect &area, qreal dpr, const AuroraGlows &glows, const QColor &pageColour)
{
    static constexpr float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    QImage image(area.size(), QImage::Format_RGB32);
    const Rgb page = rgbOf(pageColour);
    const Rgb gold = rgbOf(QColor::fromRgb(tone::gold));
    const Rgb green = rgbOf(QColor::fromRgb(tone::green));
    const auto gx = static_cast<float>(glows.goldCentre.x() * dpr);
    const auto gy = static_cast<float>(glows.goldCentre.y() * dpr);
    const auto gr = static_cast<float>(glows.goldRadius * dpr);
    const auto nx = static_cast<float>(glows.greenCentre.x() * dpr);
    const auto ny = static_cast<float>(glows.greenCentre.y() * dpr);
    const auto nr = static_cast<float>(glows.greenRadius * dpr);
    const auto goldOpacity = static_cast<float>(glows.goldOpacity);
    const auto greenOpacity = static_cast<float>(glows.greenOpacity);
    for (int row = 0; row < image.height(); ++row) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
        const int y = area.top() + row;
        const float py = static_cast<float>(y) + 0.5f;
        for (int column = 0; column < image.width(); ++column) {
            const int x = area.left() + column;
            const float px = static_cast<float>(x) + 0.5f;
            Rgb c = page;
            // Plain square roots: distances within a page need none of hypot's care, and it costs
            // several times as much per pixel.
            addGlow(c, std::sqrt((px - gx) * (px - gx) + (py - gy) * (py - gy)), gr, gold, page, goldOpacity);
            addGlow(c, std::sqrt((px - nx) * (px - nx) + (py - ny) * (py - ny)), nr, green, page, greenOpacity);
            const float dither = (kBayer[y & 3][x & 3] + 0.5f) / 16.0f;
            auto channel = [dither](float v) {
                return std::clamp(static_cast<int>(v * 255.0f + dither), 0, 255);
            };
            line[column] = qRgb(channel(c.r), channel(c.g), channel(c.b));
        }
    }
    return image;
}

} // namespace

AuroraGlows auroraGlows(bool dark, qreal intensity, const QSizeF &area)
{
    AuroraGlows glows;
    if (area.isEmpty() || area.width() * area.height() > kMaxGlowArea)
        return glows;
    const qreal w = area.width();
    const qreal h = area.height();
    const qreal shortest = std::min(w, h);
    const qreal v = (dark ? 0.22 : 0.12) * std::clamp(intensity, 0.0, 2.0);
    glows.drawn = true;
    glows.goldOpacity = 0.55 * v;
    glows.greenOpacity = std::clamp(v * (intensity - 0.3), 0.0, 0.2);
    // Centres are alignments: (0, -1) is the middle of the top edge, (0, 1) of the bottom edge.
    glows.goldCentre = QPointF(w / 2, h / 2 * (1 - 1.25));
    glows.goldRadius = 1.2 * shortest;
    glows.greenCentre = QPointF(w / 2, h / 2 * (1 - 0.05));
    glows.greenRadius = 0.9 * shortest;
    return glows;
}

AuroraBackground::AuroraBackground(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_letGo.setSingleShot(true);
    m_letGo.setInterval(kLetGoMs);
    connect(&m_letGo, &QTimer::timeout, this, [this] { forgetTiles(); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AuroraBackground::setIntensity(qreal intensity)
{
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    invalidate();
}

void AuroraBackground::setChild(QWidget *child)
{
    if (child == m_child)
        return;
    delete m_child;
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void AuroraBackground::invalidate()
{
    forgetTiles();
    update();
}

void AuroraBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    forgetTiles();
}

void AuroraBackground::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        invalidate();
}

void AuroraBackground::paintEvent(QPaintEvent *event)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    const AuroraGlows glows = auroraGlows(scheme.isDark, m_intensity, QSizeF(size()));
    if (!glows.drawn) {
        p.fillRect(event->rect(), scheme.background);
        return;
    }
    const qreal dpr = devicePixelRatioF();
    if (dpr != m_tilesDpr) {
        forgetTiles();
        m_tilesDpr = dpr;
    }
    const QRect page(QPoint(0, 0), (QSizeF(size()) * dpr).toSize());
    // Calls `visit(tx, ty)` for every tile under `device`.
    auto eachTile = [](const QRect &device, auto &&visit) {
        for (int ty = device.top() / kTile; ty <= device.bottom() / kTile; ++ty)
            for (int tx = device.left() / kTile; tx <= device.right() / kTile; ++tx)
                visit(tx, ty);
    };
    auto keyOf = [](int tx, int ty) { return ty * 4096 + tx; };
    std::vector<QRect> dirtyAreas;
    std::vector<int> keys;
    for (const QRect &dirty : event->region()) {
        const QRect device =
            QRectF(QPointF(dirty.topLeft()) * dpr, QSizeF(dirty.size()) * dpr).toAlignedRect() & page;
        if (device.isEmpty())
            continue;
        dirtyAreas.push_back(device);
        eachTile(device, [&](int tx, int ty) { keys.push_back(keyOf(tx, ty)); });
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // Tiles are kept for repaints of part of the page (a child moving in front of the light, a list
    // filtered anew). A paint of the whole page (the page shown, a fade over it) is rarely followed
    // by another soon, and one that needs more tiles than the store holds would push out every kept
    // tile before its next use: both draw their pieces without keeping anything, and an idle page
    // holds no light at all beyond the window's own copy of its pixels.
    constexpr int kTileCost = kTile * kTile * 4 / 1024;
    const bool wholePage = event->region().rectCount() == 1 && event->rect().contains(rect());
    const bool keep = !wholePage && static_cast<int>(keys.size()) * kTileCost <= m_tiles.maxCost();
    // Kept tiles stay while repaints use them; the clock runs only while some are held.
    if (keep && !m_tiles.isEmpty())
        m_letGo.start();
    for (const QRect &device : dirtyAreas) {
        eachTile(device, [&](int tx, int ty) {
            const QRect tileArea = QRect(tx * kTile, ty * kTile, kTile, kTile) & page;
            const int key = keyOf(tx, ty);
            if (const QImage *tile = m_tiles.object(key)) {
                drawPiece(p, *tile, tileArea, device, dpr);
            } else if (keep && m_seen.contains(key)) {
                auto *rendered = new QImage(renderAurora(tileArea, dpr, glows, scheme.background));
                drawPiece(p, *rendered, tileArea, device, dpr);
                m_tiles.insert(key, rendered, kTileCost);
                m_letGo.start();
            } else {
                // Only the piece that is dirty; the dither follows the page, so pieces join. A tile
                // is kept whole from its second repaint on: one repaint alone (a page's first frames)
                // would pay for light nobody asked for.
                const QRect piece = tileArea & device;
                drawPiece(p, renderAurora(piece, dpr, glows, scheme.background), piece, device, dpr);
                if (keep)
                    m_seen.insert(key);
            }
        });
    }
}

void AuroraBackground::forgetTiles()
{
    m_tiles.clear();
    m_seen.clear();
}

void AuroraBackground::drawPiece(QPainter &p, const QImage &tile, const QRect &tileArea, const QRect &device,
                                 qreal dpr)
{
    const QRect piece = tileArea & device;
    if (piece.isEmpty())
        return;
    p.drawImage(QRectF(QPointF(piece.topLeft()) / dpr, QSizeF(piece.size()) / dpr), tile,
                QRectF(piece.translated(-tileArea.topLeft())));
}

} // namespace zarn
