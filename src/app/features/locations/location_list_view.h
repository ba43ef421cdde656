#pragma once

#include <QListView>

namespace zarn {

class LocationListModel;

// The scrolling list of locations. Up and Down move between the card and the server rows (group
// headings are skipped); Right and Left move between a row and its star; Enter or Space chooses
// what has the focus. Clicks choose a row, or toggle the favourite when they land on the star.
class LocationListView : public QListView {
    Q_OBJECT

public:
    explicit LocationListView(QWidget *parent = nullptr);

    void setLocationModel(LocationListModel *model);
    LocationListModel *locationModel() const { return m_model; }

    // The keyboard is on the current row's star rather than on the row.
    bool isStarFocused() const { return m_starFocused; }
    // Whether the focus ring should show (keyboard focus only).
    bool showsFocus() const;

signals:
    void rowChosen(int row);
    void starToggled(int row);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    bool choosable(int row) const;
    bool isServerRow(int row) const;

    LocationListModel *m_model = nullptr;
    bool m_starFocused = false;
    QPersistentModelIndex m_pressed;
    bool m_pressedStar = false;
};

} // namespace zarn
