#pragma once

#include "app/widgets/marks/glass_card.h"

#include <QAbstractButton>
#include <QColor>

namespace zarn {

// The selected location on a card that leads to the locations screen: the country's mark in a
// thin gold ring, a small upper-case label over the location's name, its latency in a chip, and a
// chevron. The whole card is one button.
class LocationCard : public QAbstractButton {
    Q_OBJECT

public:
    explicit LocationCard(QWidget *parent = nullptr);

    struct Content {
        QString code;  // country code for the mark
        QString label; // small label above the name (upper-cased when drawn)
        bool labelAccent = false; // gold label (smart routing) rather than grey
        QString name;
        QString latency;
        QColor latencyColour;
        bool operator==(const Content &) const = default;
    };
    void setContent(const Content &content);
    const Content &content() const { return m_content; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Content m_content;
    bool m_hovered = false;
    GlassSurface m_surface;
};

} // namespace zarn
