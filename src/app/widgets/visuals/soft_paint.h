#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>

class QPainter;

// Soft light and shadow without a per-frame blur: round shapes are drawn as radial gradients whose
// stops follow a Gaussian-blurred edge; other shapes are blurred once into a cached image.
namespace zarn {

// The blur of a shadow given as a "blur radius" (as design tools state it) expressed as a sigma.
qreal blurRadiusToSigma(qreal blurRadius);

// A filled disc whose edge is blurred with the given sigma.
void paintSoftDisc(QPainter &p, QPointF centre, qreal radius, qreal sigma, const QColor &colour);
// A circle outline of the given stroke width, blurred with the given sigma.
void paintSoftRing(QPainter &p, QPointF centre, qreal radius, qreal strokeWidth, qreal sigma,
                   const QColor &colour);

// Blurs a premultiplied ARGB image in place (three box passes approximate a Gaussian). Pixels
// beyond the edges count as transparent, so leave a margin of about 3 sigma around the shape.
void blurImage(QImage &image, qreal sigma);

} // namespace zarn
