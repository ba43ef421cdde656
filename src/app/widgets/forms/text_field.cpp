/*
 * Builds a labelled field as a column of label, line edit and error line, with the icon and reveal
 * button laid over the edit as its children. Because no layout manages those two, an event filter
 * on the edit places them again at each resize and repaints the icon when the focus changes. The
 * echo mode of the edit is the one record of whether the text is hidden; setObscured sets it and
 * brings the button into line.
 */
#include "app/widgets/forms/text_field.h"

#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/icon_button.h"
#include "app/widgets/forms/tabular_line_edit.h"
#include "app/widgets/visuals/material_icons.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zarn {

namespace {

constexpr int kIconSide = 20;
constexpr int kIconInset = 14; // the field's own padding
constexpr int kRevealSide = 36;

// The glyph at the field's start, in muted ink (green while the field has the keyboard).
class LeadingIcon : public QWidget {
public:
    LeadingIcon(char16_t glyph, QLineEdit *field) : QWidget(field), m_glyph(glyph), m_field(field)
    {
        // A click on the glyph goes through to the edit beneath and sets the caret there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(kIconSide, kIconSide);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(zarnIconFont(kIconSide));
        const ZarnScheme scheme = ZarnScheme::of(this);
        p.setPen(m_field->hasFocus() ? zarnTheme(this).primary : scheme.inkMuted);
        p.drawText(rect(), Qt::AlignCenter, icon::glyph(m_glyph));
    }

private:
    char16_t m_glyph;
    QLineEdit *m_field;
};

} // namespace

TextField::TextField(char16_t glyph, Figures figures, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_label = new QLabel(this);
    m_label->setFont(zarnFont(13, QFont::DemiBold));
    setTone(m_label, "muted");
    column->addWidget(m_label);

    m_edit = figures == Figures::tabular ? new TabularLineEdit(this) : new QLineEdit(this);
    m_edit->setFont(zarnFont(15));
    m_edit->setMinimumHeight(48);
    m_edit->installEventFilter(this);
    m_label->setBuddy(m_edit);
    column->addWidget(m_edit);
    if (glyph != 0)
        m_icon = new LeadingIcon(glyph, m_edit);

    m_error = new QLabel(this);
    m_error->setFont(zarnFont(12.5, QFont::Medium));
    setTone(m_error, "error");
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);

    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::submitted);
    placeDecorations();
}

void TextField::setLabel(const QString &label)
{
    m_label->setText(label);
    m_label->setVisible(!label.isEmpty());
    m_edit->setAccessibleName(label);
    if (m_reveal)
        m_reveal->setAccessibleDescription(label);
}

QString TextField::label() const
{
    return m_label->text();
}

void TextField::setError(const std::optional<QString> &error)
{
    // An empty string counts as no error, so the line, the border and the accessible description
    // are cleared together.
    const bool show = error && !error->isEmpty();
    m_error->setText(show ? *error : QString());
    m_error->setVisible(show);
    setFieldError(m_edit, show);
    m_edit->setAccessibleDescription(show ? *error : QString());
}

std::optional<QString> TextField::error() const
{
    // isHidden() tells only whether the line itself was hidden; isVisible() would also be false
    // while the window is not yet shown, and the error would seem lost.
    if (m_error->isHidden() || m_error->text().isEmpty())
        return std::nullopt;
    return m_error->text();
}

void TextField::setObscured(bool obscured)
{
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    if (m_reveal) {
        m_reveal->setGlyph(obscured ? icon::visibility : icon::visibilityOff);
        // A click has already flipped the checkable button by itself, so its state is set again
        // here from the mode actually chosen.
        m_reveal->setChecked(!obscured);
    }
}

void TextField::setRevealButton(const QString &tooltip)
{
    // The button is made once; later calls only change its name and tooltip.
    if (!m_reveal) {
        m_reveal = new IconButton(icon::visibility, kRevealSide, m_edit);
        m_reveal->setCheckable(true);
        // A click must not move the keyboard away from the text being typed.
        m_reveal->setFocusPolicy(Qt::TabFocus);
        connect(m_reveal, &QAbstractButton::clicked, this, &TextField::revealToggled);
        m_reveal->setAccessibleDescription(m_label->text());
        setTabOrder(m_edit, m_reveal);
        // Echo mode may have been set before the button existed, so the new button takes its glyph
        // and check from it.
        setObscured(isObscured());
    }
    m_reveal->setToolTip(tooltip);
    m_reveal->setAccessibleName(tooltip);
    placeDecorations();
}

// The margins add to the field's own padding of 14. On the left the icon ends at 14 + 20 = 34 and
// the text area starts at 14 + 28 = 42, a gap of 8. On the right the button starts 36 + 6 = 42
// from the edge, just where padding and margin, 14 + 28, end the text.
void TextField::placeDecorations()
{
    const int h = m_edit->height();
    QMargins margins;
    if (m_icon) {
        m_icon->move(kIconInset, (h - kIconSide) / 2);
        margins.setLeft(kIconSide + 8);
    }
    if (m_reveal) {
        m_reveal->move(m_edit->width() - kRevealSide - 6, (h - kRevealSide) / 2);
        margins.setRight(kRevealSide - 8);
    }
    m_edit->setTextMargins(margins);
}

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::Resize:
            placeDecorations();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // The glyph's colour depends on the edit's focus, and a focus change does not by
            // itself repaint this separate widget.
            if (m_icon)
                m_icon->update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zarn
