#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class QPainter;

namespace zarn {

// Flags drawn by hand; every other code gets a dark tile with its letters.
enum class CountryFlag {
    hongKong,
    china,
    japan,
    singapore,
    unitedStates,
    unitedKingdom,
    india,
    germany,
    textTile
};

// The code is trimmed and upper-cased first, so " jp" draws Japan.
CountryFlag countryFlag(const QString &code);
// Text of the tile: the normalised code, or "·" when it is not exactly two characters.
QString countryTileText(const QString &code);

// The flag alone, filling the area.
void paintFlag(QPainter &p, const QRectF &area, const QString &code);
// The whole mark (rounded flag with rim and shadow) centred in a square box, for list delegates.
void paintCountryMark(QPainter &p, const QRectF &box, const QString &code);

// A tiny flag for a country code in a square of `size` (40 at every use). Redrawn only when the
// code, the size or the screen's pixel ratio change.
class CountryMark : public QWidget {
    Q_OBJECT

public:
    explicit CountryMark(const QString &code = QString(), QWidget *parent = nullptr);

    QString code() const { return m_code; }
    void setCode(const QString &code);
    int markSize() const { return m_size; }
    void setMarkSize(int size);

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
    int m_size = 40;
    QPixmap m_cache;
};

} // namespace zarn
