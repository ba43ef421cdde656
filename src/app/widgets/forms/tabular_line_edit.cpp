/*
 * Lays out, paints and hit-tests the text of a QLineEdit in its own cells while the base class
 * keeps the text, caret position and selection. Painting, mouse, drops and input method queries
 * all go through caretPositions(), so what is drawn and what is clicked agree. Left-button
 * presses, moves and double clicks bypass the base handlers, which would use the base layout.
 * Results go back through setCursorPosition, setSelection and insert, whose signals trigger the
 * repaint and restart the caret's blinking.
 */
#include "app/widgets/forms/tabular_line_edit.h"

#include "app/widgets/visuals/tabular_text.h"

#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>

namespace zarn {

namespace {

// QLineEdit's own room between its contents rectangle and the text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

} // namespace

TabularLineEdit::TabularLineEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        update();
    });
    // The line edit repaints what moved in its own layout; the cells here are elsewhere.
    connect(this, &QLineEdit::cursorPositionChanged, this, &TabularLineEdit::restartBlink);
    connect(this, &QLineEdit::selectionChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
}

QRect TabularLineEdit::textArea() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
}

// Centring rounds an odd remainder up: in an area 20 high a font 17 high starts (20 - 17 + 1) / 2
// = 2 below the top.
QRect TabularLineEdit::lineRect() const
{
    const QRect r = textArea();
    const int height = fontMetrics().height();
    int top = r.y() + (r.height() - height + 1) / 2;
    if (alignment() & Qt::AlignTop)
        top = r.y() + kVerticalMargin;
    else if (alignment() & Qt::AlignBottom)
        top = r.y() + r.height() - height - kVerticalMargin;
    return {r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height};
}

QList<qreal> TabularLineEdit::caretPositions() const
{
    const QRect line = lineRect();
    QList<qreal> at = tabularCaretOffsets(QFontMetricsF(font()), text());
    const qreal width = at.back();
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment());
    qreal start = line.x();
    if (width > line.width()) // longer than the field: scrolled just enough to show the caret
        start -= std::max<qreal>(0, at.at(cursorPosition()) - line.width());
    else if (horizontal & Qt::AlignHCenter)
        start += (line.width() - width) / 2;
    else if (horizontal & Qt::AlignRight)
        start += line.width() - width;
    for (qreal &x : at)
        x += start;
    return at;
}

// The border between two positions is the middle of the cell. With carets at 10, 20 and 30, x = 14
// gives 0 and x = 15 gives 1. Left of the text gives 0, right of it the text's length, so the
// result is a valid caret position even for empty text.
int TabularLineEdit::positionAt(qreal x) const
{
    const QList<qreal> at = caretPositions();
    for (qsizetype i = 0; i + 1 < at.size(); ++i) {
        if (x < (at.at(i) + at.at(i + 1)) / 2)
            return static_cast<int>(i);
    }
    return static_cast<int>(at.size() - 1);
}

// The position must lie between 0 and the text's length, as the list is indexed unchecked.
QRectF TabularLineEdit::caretRect(int position) const
{
    const QRect line = lineRect();
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    return {caretPositions().at(position), qreal(line.top()), qreal(width), qreal(line.height())};
}

bool TabularLineEdit::showsPlaceholder() const
{
    // As QLineEdit: a centred field hides its placeholder while it has the keyboard.
    return text().isEmpty() && !placeholderText().isEmpty() &&
           !((alignment() & Qt::AlignHCenter) && hasFocus());
}

// Input methods place their windows and handles by these rectangles, so they must come from the
// cells and not from the base layout.
QVariant TabularLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImCursorRectangle:
        return caretRect(cursorPosition()).toAlignedRect();
    case Qt::ImAnchorRectangle: {
        int anchor = cursorPosition();
        // The caret is at one end of the selection and the anchor at the other: with 2 to 5
        // selected and the caret at 5, the anchor is 2.
        if (hasSelectedText())
            anchor = anchor == selectionStart() ? selectionEnd() : selectionStart();
        return caretRect(anchor).toAlignedRect();
    }
    default:
        return QLineEdit::inputMethodQuery(query);
    }
}

// Replaces the base painting entirely, since that would draw the text a second time in the font's
// own widths. The order matters: panel, placeholder or text, selection over the text, caret on
// top.
void TabularLineEdit::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    const QRect contents = textArea();
    p.setClipRect(contents);
    const QRect line = lineRect();
    const QPalette &pal = palette();

    if (showsPlaceholder()) {
        p.setPen(pal.placeholderText().color());
        p.drawText(line, QStyle::visualAlignment(layoutDirection(), alignment()),
                   fontMetrics().elidedText(placeholderText(), Qt::ElideRight, line.width()));
    }

    const QList<qreal> at = caretPositions();
    const QPointF start(at.front(), line.top() + fontMetrics().ascent());
    p.setPen(pal.text().color());
    drawTabularText(p, start, text());
    if (hasSelectedText()) {
        const QRectF selected(QPointF(at.at(selectionStart()), line.top()),
                              QPointF(at.at(selectionEnd()), line.top() + line.height()));
        // The whole text is drawn again in the highlight colour and clipped to the selection, so
        // each character keeps its place and the colour changes exactly at the edge.
        p.setClipRect(selected, Qt::IntersectClip);
        p.fillRect(selected, pal.highlight());
        p.setPen(pal.highlightedText().color());
        drawTabularText(p, start, text());
        // A caret at the selection's end starts where the selection stops, so the narrow clip
        // would hide it.
        p.setClipRect(contents);
    }
    if ((m_caretOn && hasFocus() && !isReadOnly()) || m_dragOver)
        p.fillRect(caretRect(cursorPosition()), pal.text());
}

void TabularLineEdit::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    const int at = positionAt(event->position().x());
    if (event->modifiers() & Qt::ShiftModifier) {
        // Extends from the end of the selection the caret is not at.
        m_anchor = cursorPosition();
        if (hasSelectedText())
            m_anchor = m_anchor == selectionStart() ? selectionEnd() : selectionStart();
        // A negative length selects leftwards and leaves the caret at the mouse: anchor 5 and
        // position 2 give -3, so 2 to 5 is selected with the caret at 2.
        setSelection(m_anchor, at - m_anchor);
    } else {
        m_anchor = at;
        setCursorPosition(at);
    }
    event->accept();
}

void TabularLineEdit::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int at = positionAt(event->position().x());
    // The anchor stays put during the drag, so moving back across it turns the selection round,
    // and returning to it clears the selection.
    setSelection(m_anchor, at - m_anchor);
    event->accept();
}

void TabularLineEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the mouse, found as QLineEdit finds it.
    const QString shown = text();
    QTextLayout words(shown, font());
    // In "ab cd" a click at position 1 searches from 0: the next word starts at 3, the one before
    // it at 0, and the end comes back as 3. Trimming the space leaves 0 to 2, "ab". Empty text
    // gives 0 for all three and selects nothing.
    const int next = words.nextCursorPosition(std::max(positionAt(event->position().x()) - 1, 0),
                                              QTextLayout::SkipWords);
    const int start = words.previousCursorPosition(next, QTextLayout::SkipWords);
    int end = words.nextCursorPosition(start, QTextLayout::SkipWords);
    while (end > start && shown.at(end - 1).isSpace())
        --end;
    // A drag that goes on from the double click extends from the word's start.
    m_anchor = start;
    setSelection(start, end - start);
    event->accept();
}

void TabularLineEdit::dragMoveEvent(QDragMoveEvent *event)
{
    if (isReadOnly() || !event->mimeData()->hasText()) {
        QLineEdit::dragMoveEvent(event);
        return;
    }
    // Lets paintEvent show the caret although the field may not have the keyboard during a drag.
    m_dragOver = true;
    setCursorPosition(positionAt(event->position().x()));
    event->acceptProposedAction();
    update();
}

void TabularLineEdit::dragLeaveEvent(QDragLeaveEvent *event)
{
    QLineEdit::dragLeaveEvent(event);
    m_dragOver = false;
    update();
}

void TabularLineEdit::dropEvent(QDropEvent *event)
{
    m_dragOver = false;
    if (isReadOnly() || !event->mimeData()->hasText()) {
        QLineEdit::dropEvent(event);
        return;
    }
    // Moving the caret also drops any selection, which insert() would otherwise replace.
    setCursorPosition(positionAt(event->position().x()));
    insert(event->mimeData()->text()); // the validator still decides what stays
    event->acceptProposedAction();
}

void TabularLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void TabularLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The timer would otherwise go on repainting a field that shows no caret.
    m_blink.stop();
    update();
}

void TabularLineEdit::restartBlink()
{
    // The caret is lit again after each move, so it stays visible while typing.
    m_caretOn = true;
    const int period = QGuiApplication::styleHints()->cursorFlashTime();
    // The flash time covers on and off together, so 1000 ms toggles every 500. A period below 2
    // would halve to a zero interval that fires without pause; the caret then stays lit instead.
    if (hasFocus() && !isReadOnly() && period >= 2)
        m_blink.start(period / 2);
    else
        m_blink.stop();
    update();
}

} // namespace zarn
