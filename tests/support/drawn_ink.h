// Where a widget drew its text, read back from its pixels.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>

#include <cstdlib>

namespace zarn::test {

struct InkRun {
    int first; // columns, inclusive
    int last;
    qreal centre() const { return (first + last) / 2.0; }
};

// The runs of columns of `band` in which some pixel stands out from `background`: one per glyph
// where glyphs do not touch.
inline QList<InkRun> inkRuns(const QImage &image, const QRect &band, const QColor &background)
{
    const auto inked = [&](int x) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                90)
                return true;
        }
        return false;
    };
    QList<InkRun> runs;
    for (int x = band.left(); x <= band.right(); ++x) {
        if (!inked(x))
            continue;
        if (!runs.isEmpty() && runs.back().last == x - 1)
            runs.back().last = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

} // namespace zarn::test
