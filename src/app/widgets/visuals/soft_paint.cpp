/*
 * Draws blurred shapes in two ways. Discs and rings become radial gradients whose stops sample the
 * blurred edge's coverage out to 3 sigma, so their cost does not grow with the blur. Arbitrary
 * images are blurred pixel by pixel, with alternating row and column box passes between the image
 * and a scratch copy. No state is kept between calls.
 */
#include "app/widgets/visuals/soft_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zarn {

namespace {

constexpr int kStops = 14;

// Coverage of a blurred edge at signed distance d (positive outside).
qreal blurredEdge(qreal d, qreal sigma)
{
    return 0.5 * std::erfc(d / (sigma * std::sqrt(2.0)));
}

QColor scaled(QColor c, qreal factor)
{
    c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
    return c;
}

// One box pass along rows (or columns), reading src and writing dst; r is the box half-width.
void boxPass(const QImage &src, QImage &dst, int r, bool horizontal)
{
    const int w = src.width();
    const int h = src.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    const int window = 2 * r + 1;
    std::vector<quint32> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const int x = horizontal ? i : l;
            const int y = horizontal ? l : i;
            line[static_cast<size_t>(i)] = reinterpret_cast<const quint32 *>(src.constScanLine(y))[x];
        }
        // One running sum per 8-bit channel. Subtracting multiplies by -1 as an unsigned number,
        // which wraps round and still leaves the right sum.
        quint32 sum[4] = {0, 0, 0, 0};
        auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const quint32 px = line[static_cast<size_t>(i)];
            for (int c = 0; c < 4; ++c)
                sum[c] += static_cast<quint32>(sign) * ((px >> (8 * c)) & 0xFF);
        };
        for (int i = -r; i <= r; ++i)
            add(i, 1);
        // Each step drops the pixel leaving the window and adds the one entering. Pixels past the
        // ends add nothing but the divisor stays the full window, so edges fade: with r = 1, the
        // values 0, 90, 0 become 30, 30, 30.
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c)
                out |= ((sum[c] + window / 2) / window) << (8 * c);
            const int x = horizontal ? i : l;
            const int y = horizontal ? l : i;
            reinterpret_cast<quint32 *>(dst.scanLine(y))[x] = out;
            add(i - r, -1);
            add(i + r + 1, 1);
        }
    }
}

} // namespace

qreal blurRadiusToSigma(qreal blurRadius)
{
    return blurRadius > 0 ? blurRadius * 0.57735 + 0.5 : 0.0;
}

void paintSoftDisc(QPainter &p, QPointF centre, qreal radius, qreal sigma, const QColor &colour)
{
    if (sigma <= 0.0) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(centre, radius, radius);
        return;
    }
    // A radius of 10 with sigma 2 fades between 4 and 16. If the blur reaches the centre, inner is
    // 0 and even the centre is less than fully covered.
    const qreal outer = radius + 3 * sigma;
    const qreal inner = std::max(0.0, radius - 3 * sigma);
    QRadialGradient g(centre, outer);
    g.setColorAt(0.0, scaled(colour, blurredEdge(-radius, sigma)));
    for (int i = 0; i <= kStops; ++i) {
        const qreal d = inner + (outer - inner) * i / kStops;
        g.setColorAt(d / outer, scaled(colour, blurredEdge(d - radius, sigma)));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, outer, outer);
}

void paintSoftRing(QPainter &p, QPointF centre, qreal radius, qreal strokeWidth, qreal sigma,
                   const QColor &colour)
{
    // Keeps the division in blurredEdge() defined when sigma is 0; the ring then looks sharp.
    const qreal s = std::max(sigma, 0.01);
    const qreal half = strokeWidth / 2;
    const qreal outer = radius + half + 3 * s;
    const qreal inner = std::max(0.0, radius - half - 3 * s);
    auto coverage = [&](qreal d) {
        // Inside the band minus inside the hole, both blurred.
        return blurredEdge(d - (radius + half), s) - blurredEdge(d - (radius - half), s);
    };
    QRadialGradient g(centre, outer);
    g.setColorAt(0.0, Qt::transparent);
    if (inner > 0)
        g.setColorAt(inner / outer, scaled(colour, coverage(inner)));
    for (int i = 1; i <= kStops * 2; ++i) {
        const qreal d = inner + (outer - inner) * i / (kStops * 2);
        g.setColorAt(d / outer, scaled(colour, coverage(d)));
    }
    // The path's default odd-even fill leaves the inner circle open, so only the band with visible
    // coverage is filled.
    QPainterPath band;
    band.addEllipse(centre, outer, outer);
    band.addEllipse(centre, inner, inner);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(band);
}

void blurImage(QImage &image, qreal sigma)
{
    if (sigma <= 0.0 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three passes of a box of width w give a variance of 3 (w^2 - 1) / 12.
    const int r =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    QImage tmp(image.size(), image.format());
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, tmp, r, true);
        boxPass(tmp, image, r, false);
    }
}

} // namespace zarn
