// A compact drop-down: the current choice with an arrow; a click opens a menu of the choices with
// the current one checked. Choosing emits chosen(index); the owner then sets the new current one.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>

class QMenu;

namespace zarn {

class DropDown : public QAbstractButton {
    Q_OBJECT

public:
    explicit DropDown(QWidget *parent = nullptr);

    void setChoices(const QStringList &choices);
    const QStringList &choices() const { return m_choices; }
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }
    QString currentText() const;
    // What picking the entry in the menu does (a screen reader's press of a choice comes here too):
    // closes the menu if it is open and emits chosen(index).
    void choose(int index);

    // The menu as it would open now (built afresh; the caller owns it).
    QMenu *buildMenu();

    QSize sizeHint() const override;

signals:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void openMenu();

    QStringList m_choices;
    QPointer<QMenu> m_menu; // while it is open
    int m_current = -1;
    bool m_hovered = false;
};

} // namespace zarn
