#pragma once

#include "app/widgets/marks/glass_card.h"

#include <array>

class QLabel;

namespace zarn {

class ToggleSwitch;

// The four mode switches on one card: routing mode, smart routing, fixed IP and ghost, each a row
// with a title, a hint and a switch. A click anywhere on a row flips its switch.
class ModeSwitchCard : public GlassCard {
    Q_OBJECT

public:
    enum Row { routing = 0, smart = 1, fixed = 2, ghost = 3 };
    static constexpr int kRows = 4;

    explicit ModeSwitchCard(QWidget *parent = nullptr);

    void setTexts(Row row, const QString &title, const QString &hint);
    // Shows a state without emitting toggled.
    void setChecked(Row row, bool on);
    ToggleSwitch *switchAt(Row row) const { return m_switches[row]; }

signals:
    // The user flipped a row's switch.
    void toggled(Row row, bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::array<QWidget *, kRows> m_rows{};
    std::array<QLabel *, kRows> m_titles{};
    std::array<QLabel *, kRows> m_hints{};
    std::array<ToggleSwitch *, kRows> m_switches{};
};

} // namespace zarn
