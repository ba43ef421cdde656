// A line edit whose digits stand in cells of one width (see tabular_text.h), so a code or an ID keeps
// its place as its digits change: Qt 6.4 cannot ask the font for tabular figures, and Manrope's are
// proportional. The line edit keeps the text, the keyboard, the clipboard, undo, the context menu
// and what screen readers see; this class draws the text and maps the mouse (and drops) to its own
// cells. For left-to-right text shown as typed: no echo modes, no input mask.
#pragma once

#include <QLineEdit>
#include <QList>
#include <QTimer>

namespace zarn {

class TabularLineEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TabularLineEdit(QWidget *parent = nullptr);

    // Where the caret stands before each character and after the last, in the widget's coordinates
    // (text().size() + 1 values): the cells the text is drawn in.
    QList<qreal> caretPositions() const;
    // The character position nearest to x.
    int positionAt(qreal x) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Inside the frame, padding and text margins.
    QRect textArea() const;
    // The line the text sits on, as QLineEdit places it.
    QRect lineRect() const;
    QRectF caretRect(int position) const;
    bool showsPlaceholder() const;
    void restartBlink();

    QTimer m_blink;
    bool m_caretOn = true;
    bool m_dragOver = false; // text is dragged over the field: the caret shows where it would land
    int m_anchor = 0; // where a drag of the mouse started its selection
};

} // namespace zarn
