#include "app/widgets/marks/aurora_background.h"

#include "app/frame/zarn_scheme.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {

constexpr qreal kMaxGlowArea = 2'000'000;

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

// The page with its glows, computed per pixel in floating point and rounded with an ordered
// dither: such faint, wide gradients would otherwise show 8-bit steps as rings.
QImage renderAurora(const QSize &pixels, qreal dpr, const AuroraGlows &glows, const QColor &pageColour)
{
    static constexpr float kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    QImage image(pixels, QImage::Format_RGB32);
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
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const float py = static_cast<float>(y) + 0.5f;
        for (int x = 0; x < image.width(); ++x) {
            const float px = static_cast<float>(x) + 0.5f;
            Rgb c = page;
            addGlow(c, std::hypot(px - gx, py - gy), gr, gold, page, goldOpacity);
            addGlow(c, std::hypot(px - nx, py - ny), nr, green, page, greenOpacity);
            const float dither = (kBayer[y & 3][x & 3] + 0.5f) / 16.0f;
            auto channel = [dither](float v) {
                return std::clamp(static_cast<int>(v * 255.0f + dither), 0, 255);
            };
            line[x] = qRgb(channel(c.r), channel(c.g), channel(c.b));
        }
    }
    image.setDevicePixelRatio(dpr);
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
    m_cache = QPixmap();
    update();
}

void AuroraBackground::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_cache = QPixmap();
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
    if (m_cache.isNull() || m_cache.devicePixelRatio() != dpr)
        m_cache = QPixmap::fromImage(renderAurora(size() * dpr, dpr, glows, scheme.background));
    // Copy only what is dirty: around a moving child that is a ring or a band, not its bounding box.
    for (const QRect &dirty : event->region())
        p.drawPixmap(QRectF(dirty), m_cache,
                     QRectF(QPointF(dirty.topLeft()) * dpr, QSizeF(dirty.size()) * dpr));
}

} // namespace zarn
