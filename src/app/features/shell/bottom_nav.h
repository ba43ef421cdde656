// The narrow layout's navigation: the four destinations on a floating rounded panel at the bottom.
#pragma once

#include "app/features/shell/nav_items.h"

#include <QAbstractButton>
#include <QWidget>

namespace zarn {

class LanguageCell;

class BottomNavItem : public QAbstractButton {
    Q_OBJECT

public:
    BottomNavItem(char16_t icon, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char16_t m_icon;
    bool m_selected = false;
};

// The soft shadow under a floating panel (black at 25 %, 10 px down, 24 px of blur). It lies behind
// the page and never takes a click, so the page keeps every pixel it is given.
class PanelShadow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRoom = 40; // how far the shadow reaches beyond the panel

    PanelShadow(qreal radius, QWidget *parent = nullptr);
    // Places the shadow for a panel at `panel` (in the parent's coordinates).
    void follow(const QRect &panel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    qreal m_radius;
    QPixmap m_cache;
};

class BottomNav : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPanelHeight = 68;
    static constexpr qreal kRadius = 22;

    BottomNav(LanguageCell &language, QWidget *parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }
    const QList<BottomNavItem *> &items() const { return m_items; }

signals:
    void navigate(Route route);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();

    LanguageCell &m_language;
    QList<BottomNavItem *> m_items;
    int m_selected = 0;
};

} // namespace zarn
