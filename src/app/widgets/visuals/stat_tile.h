#pragma once

#include "app/widgets/marks/glass_card.h"

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace zarn {

class NetWave;

// A labelled statistic on a glass card: icon and upper-case label, the value with steady figures,
// an optional live curve of rates and an optional note (e.g. a badge). Everything takes the accent
// colour (green when none is given) except the value without an accent, which uses the main ink.
class StatTile : public GlassCard {
    Q_OBJECT

public:
    explicit StatTile(QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setValue(const QString &value);
    void setAccent(std::optional<QColor> accent);
    // A glyph of the "Material Icons" font, e.g. icon::glyph(icon::south).
    void setIcon(const QString &glyph);
    // With rates the tile shows a NetWave; std::nullopt removes it.
    void setRates(const std::optional<std::vector<double>> &rates);
    void setNote(const QString &note);

    QString label() const;
    QString value() const;
    QString note() const;
    NetWave *netWave() const;

private:
    class Body;
    Body *m_body;
};

} // namespace zarn
