/*
 * Builds a card of four rows, each a title and a hint beside a toggle, and reports which row was
 * flipped. The constructor stores each row's widgets in arrays under the row's number, the same
 * number the Row enum gives it, so the setters and the event filter reach a row by indexing. A
 * click on a row is passed on to its toggle, so both ways of flipping end in the toggle's own
 * signal, which the card emits again with the row.
 */
#include "app/features/home/mode_switch.h"

#include "app/foundation/theme.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zarn {

namespace {

// The hairline between two rows.
class RowRule : public QWidget {
public:
    explicit RowRule(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ZarnScheme::of(this).hairline);
    }
};

} // namespace

ModeSwitchCard::ModeSwitchCard(QWidget *parent) : GlassCard(parent)
{
    setObjectName(QStringLiteral("ModeSwitchCard"));
    setPadding(QMargins(18, 6, 14, 6));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *body = new QWidget;
    body->setAttribute(Qt::WA_NoSystemBackground);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < kRows; ++i) {
        if (i > 0)
            column->addWidget(new RowRule(body));
        auto *row = new QWidget(body);
        row->setCursor(Qt::PointingHandCursor);
        // Rows are plain widgets with no click handling of their own, so the card watches their
        // events in eventFilter.
        row->installEventFilter(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        line->setSpacing(14);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *title = new QLabel(row);
        title->setFont(zarnFont(14, QFont::DemiBold));
        auto *hint = new QLabel(row);
        hint->setFont(zarnFont(12));
        setTone(hint, "muted");
        hint->setWordWrap(true);
        texts->addWidget(title);
        texts->addWidget(hint);
        line->addLayout(texts, 1);
        auto *toggle = new ToggleSwitch(row);
        line->addWidget(toggle, 0, Qt::AlignVCenter);
        // The row number is captured by value, because the loop variable is gone when the signal
        // fires.
        connect(toggle, &QAbstractButton::toggled, this,
                [this, i](bool on) { emit toggled(static_cast<Row>(i), on); });
        column->addWidget(row);
        m_rows[i] = row;
        m_titles[i] = title;
        m_hints[i] = hint;
        m_switches[i] = toggle;
    }
    setChild(body);
}

void ModeSwitchCard::setTexts(Row row, const QString &title, const QString &hint)
{
    m_titles[row]->setText(title);
    m_hints[row]->setText(hint);
    m_switches[row]->setAccessibleName(title);
    m_switches[row]->setAccessibleDescription(hint);
}

void ModeSwitchCard::setChecked(Row row, bool on)
{
    // Silences the toggle until the end of this function; otherwise setChecked would emit toggled
    // as if the user had flipped it.
    const QSignalBlocker quiet(m_switches[row]);
    m_switches[row]->setChecked(on);
}

bool ModeSwitchCard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        for (int i = 0; i < kRows; ++i) {
            // Qt sends the release to the widget that was pressed even if the pointer has left it,
            // so the rectangle test drops a press that was dragged off the row.
            if (watched == m_rows[i] && mouse->button() == Qt::LeftButton &&
                m_rows[i]->rect().contains(mouse->position().toPoint())) {
                // Unlike setChecked above, click() takes the button's normal path: it emits
                // toggled, and does nothing on a disabled toggle.
                m_switches[i]->click();
                return true;
            }
        }
    }
    return GlassCard::eventFilter(watched, event);
}

} // namespace zarn
