// A round button that shows one icon glyph: a faint wash on hover, a ring for keyboard focus. The
// owner gives it an accessible name (it has no visible text).
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace zarn {

class IconButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit IconButton(char16_t glyph, int side = 36, QWidget *parent = nullptr);

    char16_t glyph() const { return m_glyph; }
    void setGlyph(char16_t glyph);
    // The glyph's colour; muted ink of the current scheme unless set.
    void setColour(std::optional<QColor> colour);

    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    char16_t m_glyph;
    int m_side;
    bool m_hovered = false;
    std::optional<QColor> m_colour;
};

} // namespace zarn
