/*
 * Lays out a dialog as one column of title, body and a right-aligned action row, and turns clicks
 * and Enter into the panel's single answer. A button added with a value passes it to finish(); one
 * added without leaves the dialog open until the caller answers. Keys not handled here go on to
 * the base class, where Escape rejects.
 */
#include "app/widgets/overlay/alert_dialog.h"

#include "app/foundation/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarn {

AlertDialog::AlertDialog(const QString &title, const QString &body, QWidget *parent)
    : OverlayPanel(Placement::centred, parent)
{
    setObjectName(QStringLiteral("AlertDialog"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(24, 24, 24, 20);
    m_column->setSpacing(0);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("DialogTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(displayStyle(QColor(), 24).font);
    m_column->addWidget(m_title);
    m_column->addSpacing(14);

    m_body = new QLabel(this);
    m_body->setObjectName(QStringLiteral("DialogBody"));
    m_body->setWordWrap(true);
    m_body->setFont(zarnFont(14));
    setTone(m_body, "muted");
    m_column->addWidget(m_body);

    m_column->addSpacing(22);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    m_column->addLayout(m_actions);

    setTitle(title);
    setBody(body);
}

void AlertDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

void AlertDialog::setBody(const QString &body)
{
    m_body->setText(body);
    m_body->setVisible(!body.isEmpty());
    setAccessibleDescription(body);
}

// After construction the column holds title, gap, body, gap and action row, so count() is 5 and
// the content goes in at index 3, before the second gap. A second widget finds 6 items and lands
// at 4, below the first.
void AlertDialog::setContent(QWidget *content)
{
    // Just above the action row (and its spacing).
    m_column->insertWidget(m_column->count() - 2, content);
}

QPushButton *AlertDialog::addAction(const QString &label, ActionStyle style, std::optional<int> answer)
{
    auto *button = new QPushButton(label, this);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    // A filled action becomes the one Enter falls back to; a later filled one takes its place.
    if (style == ActionStyle::text)
        button->setProperty("variant", "text");
    else
        m_default = button;
    // The value is copied into the lambda because the parameter is gone by the time of a click.
    if (answer)
        connect(button, &QPushButton::clicked, this, [this, value = *answer] { finish(value); });
    m_actions->addWidget(button);
    return button;
}

void AlertDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the button that has the focus; from a field it means the filled action.
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget()); focused && focused->isEnabled()) {
            focused->click();
            return;
        }
        if (m_default && m_default->isEnabled()) {
            m_default->click();
            return;
        }
    }
    OverlayPanel::keyPressEvent(event);
}

} // namespace zarn
