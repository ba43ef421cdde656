// One row of a card of settings or actions: an optional icon, a title with an optional subtitle
// under it, and something at the end (a chevron, an open-externally mark, or a control of the
// caller's). A row that leads somewhere is a button (Tab, Space and Enter work); a row whose end
// is a control leaves the keyboard to that control.
#pragma once

#include <QAbstractButton>
#include <QPointer>

class QHBoxLayout;
class QLabel;

namespace zarn {

class ListRow : public QAbstractButton {
    Q_OBJECT

public:
    enum class Mark { none, chevron, external };

    explicit ListRow(char16_t icon = 0, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    // Empty hides the line.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    QLabel *subtitleLabel() const { return m_subtitle; }

    void setMark(Mark mark);
    Mark mark() const { return m_mark; }
    // A control at the end (a switch, a drop-down, a value); the row takes it. A row with a control
    // is not a tab stop itself, and a click on it goes to a control that is a button (a switch
    // flips, a drop-down opens).
    void setTrailing(QWidget *trailing);
    QWidget *trailing() const { return m_trailing; }
    // A row that only informs: no hover, no focus, no clicks.
    void setInformational(bool informational);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateFocusPolicy();

    char16_t m_icon;
    QHBoxLayout *m_row;
    QLabel *m_title;
    QLabel *m_subtitle;
    QPointer<QWidget> m_trailing;
    QWidget *m_markSpace;
    Mark m_mark = Mark::none;
    bool m_informational = false;
    bool m_hovered = false;
};

// The thin line between two rows of a card, indented past the icons.
class RowDivider : public QWidget {
    Q_OBJECT

public:
    explicit RowDivider(int indent = 52, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_indent;
};

} // namespace zarn
