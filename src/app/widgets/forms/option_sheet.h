// A sheet along the window's bottom edge for choosing one of a few options: a drag handle, a
// title, then one row per option with a check mark at the current one. Choosing answers with the
// option's index + 1; a tap outside, Escape or a drag of the handle downwards answers kRejected.
#pragma once

#include "app/widgets/overlay/overlay_panel.h"

#include <QStringList>

class QAbstractButton;

namespace zarn {

class OptionSheet : public OverlayPanel {
    Q_OBJECT

public:
    OptionSheet(const QString &title, const QStringList &options, int current, QWidget *parent = nullptr);

    const QList<QAbstractButton *> &optionButtons() const { return m_options; }
    // The index an answer stands for, or nothing for kRejected.
    static std::optional<int> chosenIndex(int answer);

private:
    QList<QAbstractButton *> m_options;
};

} // namespace zarn
