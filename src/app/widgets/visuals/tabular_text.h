#pragma once

#include <QString>

class QFontMetricsF;
class QPainter;
class QPointF;

namespace zarn {

// Figures that keep their width as they change ("12.4 MB" -> "18.0 MB" does not jitter): every
// digit takes the advance of the widest digit of the font (with the font's letter spacing), centred
// in it; other characters keep their own width.
qreal tabularTextWidth(const QFontMetricsF &metrics, const QString &text);
// Draws with the painter's font, starting at the given point of the baseline.
void drawTabularText(QPainter &painter, const QPointF &baselineStart, const QString &text);

} // namespace zarn
