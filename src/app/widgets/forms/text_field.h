// A labelled text field: the label above, the field with an optional leading icon and an optional
// show/hide button for secrets, and an error line below. The field's accessible name is its label.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <optional>

class QLabel;

namespace zarn {

class IconButton;

class TextField : public QWidget {
    Q_OBJECT

public:
    // Digits as the font draws them, or in cells of one width (a code that must not shift as it is typed).
    enum class Figures { proportional, tabular };

    // `icon`: a "Material Icons" code point shown at the field's start, or 0 for none.
    explicit TextField(char16_t icon = 0, Figures figures = Figures::proportional, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString &text) { m_edit->setText(text); }

    void setLabel(const QString &label);
    QString label() const;
    void setHint(const QString &hint) { m_edit->setPlaceholderText(hint); }

    // A line in red under the field (and a red border); nothing hides it.
    void setError(const std::optional<QString> &error);
    std::optional<QString> error() const;
    QLabel *errorLabel() const { return m_error; }

    // A secret: the text shows as dots until the reveal button (when there is one) says otherwise.
    void setObscured(bool obscured);
    bool isObscured() const { return m_edit->echoMode() != QLineEdit::Normal; }
    // Adds the eye button at the field's end; a click emits revealToggled (the owner decides, so
    // that one choice can govern a password and its confirmation). `tooltip` names it.
    void setRevealButton(const QString &tooltip);
    IconButton *revealButton() const { return m_reveal; }

signals:
    // Enter in the field.
    void submitted();
    void revealToggled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeDecorations();

    QLabel *m_label;
    QLineEdit *m_edit;
    QWidget *m_icon = nullptr;
    IconButton *m_reveal = nullptr;
    QLabel *m_error;
};

} // namespace zarn
