// The dialog every screen uses: a title, an optional body, optional content of the caller's, and a
// row of actions at the bottom right. An action answers with its own value.
#pragma once

#include "app/widgets/overlay/overlay_panel.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace zarn {

class AlertDialog : public OverlayPanel {
    Q_OBJECT

public:
    enum class ActionStyle { text, filled };

    explicit AlertDialog(const QString &title, const QString &body = QString(), QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setBody(const QString &body);
    // Content between the body and the actions; the dialog takes it.
    void setContent(QWidget *content);
    // Adds a button to the action row. With `answer` set, a click finishes the dialog with it;
    // without, the caller connects to the button itself (e.g. to validate first).
    QPushButton *addAction(const QString &label, ActionStyle style, std::optional<int> answer);

    QLabel *titleLabel() const { return m_title; }
    QLabel *bodyLabel() const { return m_body; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_body;
    QVBoxLayout *m_column;
    QHBoxLayout *m_actions;
    QPushButton *m_default = nullptr;
};

} // namespace zarn
