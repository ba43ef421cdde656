/*
 * Shows one statistic as a column of rows: header, value, optional live curve, optional note. The
 * setters of StatTile store into Body, which does the measuring and painting, and ask for a new
 * layout only when a row appears or disappears; other changes just repaint. The row positions are
 * computed separately in sizeHint(), relayout() and paintEvent(), so a change to a gap or height
 * has to agree in all three.
 */
#include "app/widgets/visuals/stat_tile.h"

#include "app/foundation/theme.h"
#include "app/widgets/visuals/net_wave.h"
#include "app/widgets/visuals/tabular_text.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace zarn {

namespace {

constexpr qreal kHeader = 18; // icon disc
constexpr qreal kValueGap = 10;
constexpr qreal kValueSize = 20;
constexpr qreal kWaveGap = 8;
constexpr int kWaveHeight = 36;
constexpr qreal kNoteGap = 4;

// Scales a font down (never up) so the text fits the width on one line.
QFont fitted(QFont font, const QString &text, qreal width, qreal pixels, bool tabular)
{
    const QFontMetricsF m(font);
    const qreal needed = tabular ? tabularTextWidth(m, text) : m.horizontalAdvance(text);
    if (needed > width && needed > 0)
        setLogicalPixelSize(font, std::max(1.0, pixels * width / needed));
    return font;
}

} // namespace

class StatTile::Body : public QWidget {
public:
    explicit Body(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QColor accentColour() const { return accent.value_or(QColor::fromRgb(tone::green)); }

    qreal waveTop() const { return kHeader + kValueGap + valueHeight() + kWaveGap; }
    // Measured with the unshrunk font, so a long value that gets scaled down does not change the
    // tile's height.
    qreal valueHeight() const { return QFontMetricsF(zarnFont(kValueSize, QFont::DemiBold)).height(); }
    qreal noteHeight() const { return QFontMetricsF(zarnFont(11)).height(); }

    QSize sizeHint() const override
    {
        qreal h = kHeader + kValueGap + valueHeight();
        if (wave)
            h += kWaveGap + kWaveHeight;
        if (!note.isEmpty())
            h += kNoteGap + noteHeight();
        return {120, static_cast<int>(std::ceil(h))};
    }
    // The tile may get narrower, since its texts shrink or are elided, but no row may be cut off.
    QSize minimumSizeHint() const override { return {60, sizeHint().height()}; }

    // The curve is placed by hand because it sits in no layout; updateGeometry() tells the
    // surrounding layout that the size hint may have changed.
    void relayout()
    {
        if (wave)
            wave->setGeometry(0, static_cast<int>(std::round(waveTop())), width(), kWaveHeight);
        updateGeometry();
        update();
    }

    void resizeEvent(QResizeEvent *) override { relayout(); }

    void paintEvent(QPaintEvent *event) override
    {
        // The live curve repaints many times a second; the text around it only when it shows.
        const qreal valueBottom = kHeader + kValueGap + valueHeight();
        // The curve has no background of its own, so its frames repaint this widget too. With the
        // heights 24 and 13 its rectangle covers 60 to 95, below the value's end at 52 and above
        // the note's limit at 96, so such a frame returns early.
        const bool textsDirty =
            event->rect().top() < valueBottom ||
            (!note.isEmpty() && event->rect().bottom() >= height() - noteHeight() - kNoteGap);
        if (!textsDirty)
            return;
        const ZarnScheme scheme = ZarnScheme::of(this);
        const QColor tint = accentColour();
        const qreal w = width();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);

        // Header: icon on a tinted disc, then the label.
        QColor disc = tint;
        disc.setAlphaF(0.16f);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(0, 0, kHeader, kHeader));
        if (!icon.isEmpty()) {
            const QFont iconFont = zarnIconFont(11);
            // Centres the drawn shape rather than the font's line box. If the ink's centre lies at
            // (6, -5) from the text origin, the origin goes to (3, 14) and the centre to (9, 9).
            const QRectF ink = QFontMetricsF(iconFont).tightBoundingRect(icon);
            p.setFont(iconFont);
            p.setPen(tint);
            p.drawText(QPointF(kHeader / 2 - ink.center().x(), kHeader / 2 - ink.center().y()), icon);
        }
        const QString upper = label.toUpper();
        const qreal labelX = kHeader + 8;
        QFont labelFont = zarnFont(9.5, QFont::DemiBold);
        // Set before fitting, so that the measured width includes the spacing.
        labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        labelFont = fitted(labelFont, upper, w - labelX, 9.5, false);
        p.setFont(labelFont);
        p.setPen(scheme.inkMuted);
        p.drawText(QRectF(labelX, 0, w - labelX, kHeader), Qt::AlignLeft | Qt::AlignVCenter, upper);

        // Value, one line with steady figures.
        const QFont valueFont = fitted(zarnFont(kValueSize, QFont::DemiBold), value, w, kValueSize, true);
        const QFontMetricsF vm(valueFont);
        p.setFont(valueFont);
        p.setPen(accent.value_or(scheme.ink));
        const qreal valueTop = kHeader + kValueGap;
        // A shrunken value stays vertically centred in the full-size row instead of moving up to
        // its top.
        drawTabularText(p, QPointF(0, valueTop + (valueHeight() - vm.height()) / 2 + vm.ascent()), value);

        if (!note.isEmpty()) {
            const qreal top = (wave ? waveTop() + kWaveHeight : valueTop + valueHeight()) + kNoteGap;
            const QFont noteFont = zarnFont(11);
            p.setFont(noteFont);
            p.setPen(tint);
            p.drawText(QRectF(0, top, w, noteHeight()), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(noteFont).elidedText(note, Qt::ElideRight, w));
        }
    }

    QString label;
    QString value;
    QString icon;
    QString note;
    std::optional<QColor> accent;
    NetWave *wave = nullptr;
};

StatTile::StatTile(QWidget *parent) : GlassCard(parent), m_body(new Body(this))
{
    setPadding(QMargins(14, 14, 14, 14));
    setChild(m_body);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatTile::setLabel(const QString &label)
{
    if (label == m_body->label)
        return;
    m_body->label = label;
    m_body->update();
}

void StatTile::setValue(const QString &value)
{
    if (value == m_body->value)
        return;
    m_body->value = value;
    m_body->update();
}

void StatTile::setAccent(std::optional<QColor> accent)
{
    // The curve holds its own colour, so it has to be told as well; clearing the accent gives it
    // green again.
    if (accent == m_body->accent)
        return;
    m_body->accent = accent;
    if (m_body->wave)
        m_body->wave->setColor(m_body->accentColour());
    m_body->update();
}

void StatTile::setIcon(const QString &glyph)
{
    if (glyph == m_body->icon)
        return;
    m_body->icon = glyph;
    m_body->update();
}

void StatTile::setRates(const std::optional<std::vector<double>> &rates)
{
    // Only std::nullopt removes the curve and its row. An empty list keeps the row and lets the
    // curve go flat.
    if (!rates) {
        delete m_body->wave;
        m_body->wave = nullptr;
        m_body->relayout();
        return;
    }
    if (m_body->wave) {
        m_body->wave->setRates(*rates);
        return;
    }
    // A child made after its parent is on screen stays hidden until show(), and relayout() comes
    // first so that it appears in its place.
    m_body->wave = new NetWave(*rates, m_body->accentColour(), m_body);
    m_body->relayout();
    m_body->wave->show();
}

void StatTile::setNote(const QString &note)
{
    if (note == m_body->note)
        return;
    // Replacing one note by another keeps the height; only going to or from an empty note adds or
    // removes the row.
    const bool layoutChanges = note.isEmpty() != m_body->note.isEmpty();
    m_body->note = note;
    if (layoutChanges)
        m_body->relayout();
    else
        m_body->update();
}

QString StatTile::label() const
{
    return m_body->label;
}

QString StatTile::value() const
{
    return m_body->value;
}

QString StatTile::note() const
{
    return m_body->note;
}

// Null while the tile has no rates. The curve is deleted by setRates(std::nullopt), so a pointer
// kept across that call dangles.
NetWave *StatTile::netWave() const
{
    return m_body->wave;
}

} // namespace zarn
