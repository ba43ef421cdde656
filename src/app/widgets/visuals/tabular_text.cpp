/*
 * Gives digits a common width so that changing figures do not shift the text around them.
 * Measuring, caret placement and drawing all go through the same run-by-run layout, which keeps
 * their positions in agreement as long as they use the same font.
 */
#include "app/widgets/visuals/tabular_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace zarn {

namespace {

// Measured as strings, not as characters: only a string's advance carries the letter spacing.
qreal advance(const QFontMetricsF &metrics, QChar c)
{
    return metrics.horizontalAdvance(QString(c));
}

// The widest of 0 to 9 becomes the cell, so each of these digits fits into it.
qreal digitAdvance(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        widest = std::max(widest, advance(metrics, QChar(d)));
    return widest;
}

// Lays the text out in maximal runs of digits or of other characters: calls run(start, length,
// digits, x) with x where the run starts, and gives the width of the whole.
template <typename F> qreal layOut(const QFontMetricsF &metrics, qreal cell, const QString &text, F run)
{
    qreal x = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        const bool digits = text.at(start).isDigit();
        qsizetype end = start + 1;
        while (end < text.size() && text.at(end).isDigit() == digits)
            ++end;
        const qsizetype length = end - start;
        run(start, length, digits, x);
        x += digits ? cell * static_cast<qreal>(length) : metrics.horizontalAdvance(text.mid(start, length));
        start = end;
    }
    return x;
}

} // namespace

qreal tabularTextWidth(const QFontMetricsF &metrics, const QString &text)
{
    return layOut(metrics, digitAdvance(metrics), text, [](qsizetype, qsizetype, bool, qreal) {});
}

// Gives one offset before each character and one after the last: "1.5" with those widths yields 0,
// 10, 14, 24, and an empty text just 0. Runs arrive in text order, so an entry's index is its
// caret position.
QList<qreal> tabularCaretOffsets(const QFontMetricsF &metrics, const QString &text)
{
    const qreal cell = digitAdvance(metrics);
    QList<qreal> offsets;
    offsets.reserve(text.size() + 1);
    const auto place = [&](qsizetype start, qsizetype length, bool digits, qreal x) {
        for (qsizetype i = 0; i < length; ++i)
            offsets.push_back(digits ? x + cell * static_cast<qreal>(i)
                                     : x + metrics.horizontalAdvance(text.mid(start, i)));
    };
    const qreal width = layOut(metrics, cell, text, place);
    offsets.push_back(width);
    return offsets;
}

void drawTabularText(QPainter &painter, const QPointF &baselineStart, const QString &text)
{
    // The metrics come from the painter, so its font must be set before the call.
    const QFontMetricsF metrics(painter.font());
    const qreal cell = digitAdvance(metrics);
    const qreal y = baselineStart.y();
    layOut(metrics, cell, text, [&](qsizetype start, qsizetype length, bool digits, qreal x) {
        x += baselineStart.x();
        if (!digits) {
            painter.drawText(QPointF(x, y), text.mid(start, length));
            return;
        }
        for (qsizetype i = start; i < start + length; ++i) {
            const QChar digit = text.at(i);
            // Centres a narrow digit in its cell: one 6 wide in a cell of 10 starts 2 further
            // right.
            painter.drawText(QPointF(x + (cell - advance(metrics, digit)) / 2, y), QString(digit));
            x += cell;
        }
    });
}

} // namespace zarn
