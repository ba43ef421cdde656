/*
 * Turns a country code into a small painted flag and shows it in a widget. The code is normalised
 * and matched to a CountryFlag, then paintFlag() draws that flag from simple shapes measured in
 * fractions of the area, so it scales. paintCountryMark() adds the shadow, the rounded clip and
 * the rim around it. The widget paints this into m_cache; its setters empty the cache and the next
 * paint event fills it again.
 */
#include "app/widgets/marks/country_mark.h"

#include "app/foundation/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace zarn {

namespace {

constexpr qreal kPi = std::numbers::pi;

QString normalised(const QString &code)
{
    return code.trimmed().toUpper();
}

// Five-pointed star, first point up.
QPainterPath star(QPointF centre, qreal outer, qreal inner)
{
    // Ten points 36 degrees apart, on the outer and inner radius in turn. The y axis runs
    // downwards, so -90 degrees is straight up: point 0 lands at (0, -outer) from the centre,
    // point 1 at -54 degrees on the inner circle.
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal a = -kPi / 2 + i * kPi / 5;
        const qreal r = i % 2 == 0 ? outer : inner;
        const QPointF pt = centre + QPointF(std::cos(a) * r, std::sin(a) * r);
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

void thirds(QPainter &p, const QRectF &a, QRgb top, QRgb middle, QRgb bottom)
{
    const qreal h = a.height() / 3;
    p.fillRect(QRectF(a.left(), a.top(), a.width(), h), QColor::fromRgb(top));
    p.fillRect(QRectF(a.left(), a.top() + h, a.width(), h), QColor::fromRgb(middle));
    p.fillRect(QRectF(a.left(), a.top() + 2 * h, a.width(), a.height() - 2 * h), QColor::fromRgb(bottom));
}

// A band of the given thickness along a line, as a path (for the union flag's diagonals).
void band(QPainter &p, QPointF from, QPointF to, qreal thickness, const QColor &colour)
{
    // Flat caps are enough for a corner-to-corner line, as the whole area lies between the two
    // caps. The pen stays set on the painter for the caller to replace.
    p.setPen(QPen(colour, thickness, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, to);
}

} // namespace

CountryFlag countryFlag(const QString &code)
{
    const QString c = normalised(code);
    if (c == u"HK")
        return CountryFlag::hongKong;
    if (c == u"CN")
        return CountryFlag::china;
    if (c == u"JP")
        return CountryFlag::japan;
    if (c == u"SG")
        return CountryFlag::singapore;
    if (c == u"US")
        return CountryFlag::unitedStates;
    if (c == u"GB" || c == u"UK")
        return CountryFlag::unitedKingdom;
    if (c == u"IN")
        return CountryFlag::india;
    if (c == u"DE")
        return CountryFlag::germany;
    return CountryFlag::textTile;
}

QString countryTileText(const QString &code)
{
    const QString c = normalised(code);
    // Counted after trimming: " fr" gives FR, while "fra" and an empty code give the dot.
    return c.size() == 2 ? c : QStringLiteral("·");
}

void paintFlag(QPainter &p, const QRectF &a, const QString &code)
{
    const qreal w = a.width();
    const qreal h = a.height();
    const QColor white = Qt::white;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (countryFlag(code)) {
    case CountryFlag::hongKong: {
        p.fillRect(a, QColor::fromRgb(0xFFDE2910));
        p.setBrush(white);
        const QPointF c = a.center();
        for (int k = 0; k < 5; ++k) {
            const qreal deg = -90 + k * 72;
            const qreal rad = deg * kPi / 180;
            p.save();
            // Moving before rotating turns each petal about its own centre; the inner save and
            // restore keep the five transforms from adding up.
            p.translate(c + QPointF(std::cos(rad), std::sin(rad)) * 0.14 * h);
            p.rotate(deg + 90); // long axis pointing away from the centre
            p.drawEllipse(QPointF(0, 0), 0.07 * h, 0.11 * h);
            p.restore();
        }
        // The petals span 0.03 h to 0.25 h from the centre, so this disc closes the gap in the
        // middle.
        p.drawEllipse(c, 0.06 * h, 0.06 * h);
        break;
    }
    case CountryFlag::china:
        p.fillRect(a, QColor::fromRgb(0xFFDE2910));
        p.setBrush(QColor::fromRgb(0xFFFFDE00));
        p.drawPath(star(a.topLeft() + QPointF(0.22 * w, 0.32 * h), 0.16 * h, 0.4 * 0.16 * h));
        break;
    case CountryFlag::japan:
        p.fillRect(a, white);
        p.setBrush(QColor::fromRgb(0xFFBC002D));
        p.drawEllipse(a.center(), 0.28 * h, 0.28 * h);
        break;
    case CountryFlag::singapore:
        p.fillRect(QRectF(a.left(), a.top(), w, h / 2), QColor::fromRgb(0xFFEF3340));
        p.fillRect(QRectF(a.left(), a.top() + h / 2, w, h / 2), white);
        p.setBrush(white);
        p.drawEllipse(a.topLeft() + QPointF(0.22 * w, 0.28 * h), 0.12 * h, 0.12 * h);
        break;
    case CountryFlag::unitedStates: {
        // Seven stripes, red on even numbers, so the first and the last are red. The blue corner
        // ends at 4/7 of the height, right on a stripe's edge.
        const qreal stripe = h / 7;
        for (int i = 0; i < 7; ++i)
            p.fillRect(QRectF(a.left(), a.top() + i * stripe, w, stripe),
                       i % 2 == 0 ? QColor::fromRgb(0xFFB22234) : white);
        p.fillRect(QRectF(a.left(), a.top(), 0.42 * w, 4 * stripe), QColor::fromRgb(0xFF3C3B6E));
        break;
    }
    case CountryFlag::unitedKingdom: {
        const QColor red = QColor::fromRgb(0xFFC8102E);
        p.fillRect(a, QColor::fromRgb(0xFF012169));
        // The ends of the diagonals stick out past the corners. Intersecting keeps the rounded
        // clip that paintCountryMark() has set; replacing it would bring the square corners back.
        p.setClipRect(a, Qt::IntersectClip);
        // Both white diagonals go first: drawn in pairs, the second white one would cut through
        // the first red one.
        band(p, a.topLeft(), a.bottomRight(), 0.22 * h, white);
        band(p, a.bottomLeft(), a.topRight(), 0.22 * h, white);
        band(p, a.topLeft(), a.bottomRight(), 0.1 * h, red);
        band(p, a.bottomLeft(), a.topRight(), 0.1 * h, red);
        p.setPen(Qt::NoPen);
        const QPointF c = a.center();
        // The upright cross covers the point where the diagonals meet; red at 0.12 h over white at
        // 0.22 h leaves 0.05 h of white on each side.
        p.fillRect(QRectF(a.left(), c.y() - 0.11 * h, w, 0.22 * h), white);
        p.fillRect(QRectF(c.x() - 0.11 * h, a.top(), 0.22 * h, h), white);
        p.fillRect(QRectF(a.left(), c.y() - 0.06 * h, w, 0.12 * h), red);
        p.fillRect(QRectF(c.x() - 0.06 * h, a.top(), 0.12 * h, h), red);
        break;
    }
    case CountryFlag::india:
        thirds(p, a, 0xFFFF9933, 0xFFFFFFFF, 0xFF138808);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgb(0xFF000080), 1.2));
        p.drawEllipse(a.center(), 0.12 * h, 0.12 * h);
        break;
    case CountryFlag::germany:
        thirds(p, a, 0xFF000000, 0xFFDD0000, 0xFFFFCE00);
        break;
    case CountryFlag::textTile: {
        p.fillRect(a, QColor::fromRgb(0xFF0E1218));
        QFont font = zarnFont(0.42 * h, QFont::Bold);
        p.setFont(font);
        p.setPen(QColor::fromRgb(0xFFF6F1E7));
        p.drawText(a, Qt::AlignCenter, countryTileText(code));
        break;
    }
    }
    p.restore();
}

void paintCountryMark(QPainter &p, const QRectF &box, const QString &code)
{
    // All sizes are for a box 40 wide. There k is 1 and the flag runs from y 5.6 to 34.4, leaving
    // 5.6 below for the shadow, whose widest outline reaches 1.5 + 2.4 = 3.9 under the flag.
    const qreal k = box.width() / 40.0;
    const QRectF flag(box.center().x() - 20 * k, box.center().y() - 14.4 * k, 40 * k, 28.8 * k);
    const qreal radius = 5.6 * k;
    QPainterPath shape;
    shape.addRoundedRect(flag, radius, radius);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A small dark shadow: a few widening, fading outlines below the flag.
    for (int i = 1; i <= 3; ++i) {
        QPainterPath s;
        s.addRoundedRect(
            flag.translated(0, 1.5 * k).adjusted(-i * 0.6 * k, -i * 0.3 * k, i * 0.6 * k, i * 0.8 * k),
            radius + i * k, radius + i * k);
        p.fillPath(s, QColor(0, 0, 0, 26 - i * 6));
    }
    p.setClipPath(shape);
    paintFlag(p, flag, code);
    // Unclipped again, since half of the rim's width lies outside the shape.
    p.setClipping(false);
    p.setPen(QPen(QColor(255, 255, 255, 41), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

CountryMark::CountryMark(const QString &code, QWidget *parent) : QWidget(parent), m_code(code)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(m_size, m_size);
}

void CountryMark::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    m_cache = QPixmap();
    update();
}

void CountryMark::setMarkSize(int size)
{
    if (size == m_size || size <= 0)
        return;
    m_size = size;
    setFixedSize(size, size);
    m_cache = QPixmap();
    update();
}

void CountryMark::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    // Null after a change of code or size; the ratio can differ once the window moves to another
    // screen. At a ratio of 1.5 a 40 px mark is held as 60 x 60 pixels.
    if (m_cache.isNull() || m_cache.devicePixelRatio() != dpr) {
        m_cache = QPixmap(QSize(m_size, m_size) * dpr);
        m_cache.setDevicePixelRatio(dpr);
        m_cache.fill(Qt::transparent);
        QPainter cp(&m_cache);
        paintCountryMark(cp, QRectF(0, 0, m_size, m_size), m_code);
    }
    QPainter p(this);
    p.drawPixmap(QPointF((width() - m_size) / 2.0, (height() - m_size) / 2.0), m_cache);
}

} // namespace zarn
