#include "app/widgets/visuals/tabular_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace zarn {

namespace {

qreal digitAdvance(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(d)));
    return widest;
}

// Calls run(start, length, isDigits) for each maximal run of digits or of other characters.
template <typename F> void forEachRun(const QString &text, F run)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const bool digits = text.at(start).isDigit();
        qsizetype end = start + 1;
        while (end < text.size() && text.at(end).isDigit() == digits)
            ++end;
        run(start, end - start, digits);
        start = end;
    }
}

} // namespace

qreal tabularTextWidth(const QFontMetricsF &metrics, const QString &text)
{
    const qreal cell = digitAdvance(metrics);
    qreal width = 0;
    forEachRun(text, [&](qsizetype start, qsizetype length, bool digits) {
        width +=
            digits ? cell * static_cast<qreal>(length) : metrics.horizontalAdvance(text.mid(start, length));
    });
    return width;
}

void drawTabularText(QPainter &painter, const QPointF &baselineStart, const QString &text)
{
    const QFontMetricsF metrics(painter.font());
    const qreal cell = digitAdvance(metrics);
    qreal x = baselineStart.x();
    forEachRun(text, [&](qsizetype start, qsizetype length, bool digits) {
        if (!digits) {
            const QString part = text.mid(start, length);
            painter.drawText(QPointF(x, baselineStart.y()), part);
            x += metrics.horizontalAdvance(part);
            return;
        }
        for (qsizetype i = start; i < start + length; ++i) {
            const QChar digit = text.at(i);
            const qreal inset = (cell - metrics.horizontalAdvance(digit)) / 2;
            painter.drawText(QPointF(x + inset, baselineStart.y()), QString(digit));
            x += cell;
        }
    });
}

} // namespace zarn
