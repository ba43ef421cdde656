#include "app/features/locations/location_list_view.h"

#include "app/features/locations/location_list_model.h"
#include "app/features/locations/location_row_delegate.h"
#include "app/widgets/keyboard_focus.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace zarn {

LocationListView::LocationListView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("LocationList"));
    setFrameShape(QFrame::NoFrame);
    // Nothing is ever shown selected: a click, Enter or Space chooses a row at once. The single
    // selection exists for screen readers, whose action on a row asks the view to select it
    // (selectionCommand keeps the mouse and the keys from selecting anything).
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalScrollBar()->setSingleStep(24);
}

void LocationListView::setLocationModel(LocationListModel *model)
{
    m_model = model;
    setModel(model);
    // A selection can only come from a screen reader's action on a row: it chooses the row, as a
    // click does, and leaves nothing selected.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const QModelIndexList chosen = selectionModel()->selectedIndexes();
        if (chosen.isEmpty())
            return;
        const int row = chosen.front().row();
        selectionModel()->clearSelection();
        if (choosable(row))
            emit rowChosen(row);
    });
}

QItemSelectionModel::SelectionFlags LocationListView::selectionCommand(const QModelIndex &, const QEvent *) const
{
    return QItemSelectionModel::NoUpdate;
}

bool LocationListView::showsFocus() const
{
    return showsKeyboardFocus(this);
}

bool LocationListView::choosable(int row) const
{
    return m_model && row >= 0 && row < m_model->rowCount() &&
           m_model->item(row).row.kind != LocationRow::Kind::header;
}

bool LocationListView::isServerRow(int row) const
{
    return m_model && row >= 0 && row < m_model->rowCount() &&
           m_model->item(row).row.kind == LocationRow::Kind::server;
}

QModelIndex LocationListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (!m_model || m_model->rowCount() == 0)
        return {};
    const int last = m_model->rowCount() - 1;
    int row = currentIndex().isValid() ? currentIndex().row() : -1;
    int step = 1;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        step = -1;
        row = row < 0 ? last : row - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = row < 0 ? 0 : row + 1;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = last;
        step = -1;
        break;
    case MovePageUp:
    case MovePageDown: {
        const QModelIndex base = QListView::moveCursor(action, modifiers);
        row = base.isValid() ? base.row() : row;
        step = action == MovePageUp ? -1 : 1;
        break;
    }
    default:
        return currentIndex();
    }
    // Headings are not stops: go on in the same direction, else stay put.
    while (row >= 0 && row <= last && !choosable(row))
        row += step;
    if (row < 0 || row > last)
        return currentIndex();
    return m_model->index(row);
}

void LocationListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    if (!isServerRow(current.row()))
        m_starFocused = false;
    if (previous.isValid())
        update(previous);
    if (current.isValid())
        update(current);
}

void LocationListView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // Arriving by keyboard lands on the first row; a click must not scroll the list away.
    if (event->reason() != Qt::MouseFocusReason && m_model && !choosable(currentIndex().row())) {
        const QModelIndex first = moveCursor(MoveHome, Qt::NoModifier);
        if (first.isValid())
            setCurrentIndex(first);
    }
}

void LocationListView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().row();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (choosable(row)) {
            if (m_starFocused && isServerRow(row))
                emit starToggled(row);
            else
                emit rowChosen(row);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Right:
        if (isServerRow(row) && !m_starFocused) {
            m_starFocused = true;
            update(currentIndex());
        }
        event->accept();
        return;
    case Qt::Key_Left:
        if (m_starFocused) {
            m_starFocused = false;
            update(currentIndex());
        }
        event->accept();
        return;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void LocationListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = index;
    m_pressedStar = index.isValid() && isServerRow(index.row()) &&
                    LocationRowDelegate::starRect(visualRect(index)).contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && choosable(index.row())) {
        // The press focuses the list without a ring (it was not the keyboard).
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void LocationListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const QModelIndex pressed = m_pressed;
    m_pressed = QPersistentModelIndex();
    if (event->button() != Qt::LeftButton || !index.isValid() || index != pressed || !choosable(index.row())) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const bool onStar = isServerRow(index.row()) &&
                        LocationRowDelegate::starRect(visualRect(index)).contains(event->position().toPoint());
    event->accept();
    if (onStar && m_pressedStar)
        emit starToggled(index.row());
    else if (!onStar && !m_pressedStar)
        emit rowChosen(index.row());
}

void LocationListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is two clicks here, not an edit.
    mousePressEvent(event);
}

} // namespace zarn
