/*
 * Builds a sheet at the bottom with a drag handle, a heading and one row per option. A click on a
 * row finishes the sheet with an answer that encodes its index, and dragging the handle down
 * finishes it with kRejected. The caller turns the answer back into an index with chosenIndex. The
 * sheet does not change which option is current; the rows only show the value given at
 * construction.
 */
#include "app/widgets/forms/option_sheet.h"

#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/material_icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zarn {

namespace {

constexpr int kDismissDrag = 48; // px downwards on the handle that close the sheet

// The grab bar at the top; dragging it down far enough closes the sheet.
class DragHandle : public QWidget {
public:
    // The handle is a child of the sheet, so the plain pointer stays valid for as long as the
    // handle lives.
    explicit DragHandle(OverlayPanel *sheet) : QWidget(sheet), m_sheet(sheet)
    {
        setFixedHeight(22);
        setCursor(Qt::OpenHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor bar = ZarnScheme::of(this).ink;
        bar.setAlphaF(0.22f);
        p.setPen(Qt::NoPen);
        p.setBrush(bar);
        p.drawRoundedRect(QRectF(width() / 2.0 - 18, 10, 36, 4), 2, 2);
    }
    // Global coordinates keep the measured distance right even if the sheet itself moves. A stored
    // -1 means that no press is under way.
    void mousePressEvent(QMouseEvent *event) override { m_pressY = event->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The drag has to exceed the limit: pressed at 600, the sheet stays at 648 and closes at
        // 649. Moving up gives a negative distance and does nothing.
        if (m_pressY >= 0 && event->globalPosition().y() - m_pressY > kDismissDrag)
            m_sheet->finish(OverlayPanel::kRejected);
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_pressY = -1; }

private:
    OverlayPanel *m_sheet;
    qreal m_pressY = -1;
};

// One option: its label, and a check mark when it is the current one.
class OptionRow : public QAbstractButton {
public:
    OptionRow(const QString &label, bool current, QWidget *parent) : QAbstractButton(parent), m_current(current)
    {
        setText(label);
        setAccessibleName(label);
        // Checkable so that accessibility can report the current option as checked, although a
        // click does not flip it.
        setCheckable(true);
        setChecked(current);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(52);
        // Makes Qt repaint the row when the mouse enters or leaves, which the underMouse() test in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void nextCheckState() override {} // the sheet closes; the owner decides what is current
    void paintEvent(QPaintEvent *) override
    {
        const ZarnScheme scheme = ZarnScheme::of(this);
        const ZarnTheme theme = zarnTheme(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
        // The current row keeps its wash at all times; the others get a fainter one only under the
        // mouse or with keyboard focus.
        if (m_current || underMouse() || showsKeyboardFocus(this)) {
            QColor wash = m_current ? theme.primary : scheme.ink;
            wash.setAlphaF(m_current ? 0.12f : 0.05f);
            p.setPen(showsKeyboardFocus(this) ? QPen(QColor::fromRgb(tone::green), 1.5) : Qt::NoPen);
            p.setBrush(wash);
            p.drawRoundedRect(box, 14, 14);
        }
        p.setFont(zarnFont(15, m_current ? QFont::DemiBold : QFont::Medium));
        p.setPen(m_current ? theme.primary : scheme.ink);
        // The 48 kept free on the right holds the check mark, which starts 44 before the box's
        // edge and is 32 wide, so 12 remain behind it.
        p.drawText(box.adjusted(16, 0, -48, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (m_current) {
            p.setFont(zarnIconFont(22));
            p.drawText(QRectF(box.right() - 44, box.top(), 32, box.height()), Qt::AlignCenter,
                       icon::glyph(icon::check));
        }
    }

private:
    bool m_current;
};

} // namespace

OptionSheet::OptionSheet(const QString &title, const QStringList &options, int current, QWidget *parent)
    : OverlayPanel(Placement::bottom, parent)
{
    setObjectName(QStringLiteral("OptionSheet"));
    setDismissible(true);
    setMaximumPanelWidth(560);
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 20);
    column->setSpacing(2);
    column->addWidget(new DragHandle(this));
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("SheetTitle"));
    heading->setFont(displayStyle(QColor(), 20).font);
    setTone(heading, "display");
    heading->setContentsMargins(16, 4, 16, 12);
    column->addWidget(heading);
    for (int i = 0; i < options.size(); ++i) {
        // A current index that matches no option, such as -1, leaves all rows unmarked.
        auto *row = new OptionRow(options.at(i), i == current, this);
        // The answer is the index plus one, and chosenIndex takes the one off again: option 0
        // finishes with 1, and chosenIndex(1) gives 0. The two have to change together.
        connect(row, &QAbstractButton::clicked, this, [this, i] { finish(i + 1); });
        column->addWidget(row);
        m_options.push_back(row);
    }
}

std::optional<int> OptionSheet::chosenIndex(int answer)
{
    // Tested before the subtraction, so a dismissed sheet gives no index instead of a number that
    // looks like one.
    if (answer == kRejected)
        return std::nullopt;
    return answer - 1;
}

} // namespace zarn
