// The narrow layout's header: the mark, "Zarn" over the current section's name, and a round
// account button.
#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace zarn {

class ZarnMark;

class AccountButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit AccountButton(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

class NarrowHeader : public QWidget {
    Q_OBJECT

public:
    explicit NarrowHeader(QWidget *parent = nullptr);

    void setSectionLabel(const QString &label);
    QString sectionLabel() const;
    AccountButton *accountButton() const { return m_account; }

private:
    ZarnMark *m_mark;
    QLabel *m_word;
    QLabel *m_section;
    AccountButton *m_account;
};

} // namespace zarn
