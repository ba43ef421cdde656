// The wide layout's left column: one tile per destination and the version at the foot.
#pragma once

#include "app/features/shell/nav_items.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

namespace zarn {

class LanguageCell;

// One destination: icon and label on a background that shows selection and hover, easing over
// 140 ms. A click (or Space) navigates.
class NavTile : public QAbstractButton {
    Q_OBJECT

public:
    NavTile(char16_t icon, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const { return m_hovered; }
    void setLabel(const QString &label);

    // What the background should be for the tile's state, in the current scheme.
    QColor targetBackground() const;

    QSize sizeHint() const override { return {216, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void animateBackground();

    char16_t m_icon;
    bool m_selected = false;
    bool m_hovered = false;
    QColor m_background = Qt::transparent;
    QVariantAnimation m_fade;
};

class Sidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 216;

    Sidebar(LanguageCell &language, QWidget *parent = nullptr);

    void setSection(const QString &section);
    const QList<NavTile *> &tiles() const { return m_tiles; }
    QString versionText() const { return m_version; }

signals:
    void navigate(Route route);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();

    LanguageCell &m_language;
    QList<NavTile *> m_tiles;
    QString m_version;
    QLabel *m_versionLabel;
};

} // namespace zarn
