#pragma once

#include <QList>
#include <QString>

class QFontMetricsF;
class QPainter;
class QPointF;

namespace zarn {

// Figures that keep their width as they change ("12.4 MB" -> "18.0 MB" does not jitter): every
// digit takes the advance of the widest digit of the font (with the font's letter spacing), centred
// in it; other characters keep their own width.
qreal tabularTextWidth(const QFontMetricsF &metrics, const QString &text);
// Where a caret stands in the text as laid out here: before each character and after the last
// (text.size() + 1 offsets from the start; the first is 0, the last the width).
QList<qreal> tabularCaretOffsets(const QFontMetricsF &metrics, const QString &text);
// Draws with the painter's font, starting at the given point of the baseline.
void drawTabularText(QPainter &painter, const QPointF &baselineStart, const QString &text);

} // namespace zarn
