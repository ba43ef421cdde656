// The small views every sign-in screen shares: the two-way tabs, the error banner and the main
// button.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QLabel;

namespace zarn {

// Two equal tabs in a rounded tray; the selected one is filled and bold. The fill slides over
// 160 ms. A click on a tab emits changed(right) with false for the left one, true for the right.
class AuthTabs : public QWidget {
    Q_OBJECT

public:
    explicit AuthTabs(QWidget *parent = nullptr);

    void setLabels(const QString &left, const QString &right);
    void setRightSelected(bool right);
    bool isRightSelected() const { return m_right; }
    QAbstractButton *leftTab() const { return m_left; }
    QAbstractButton *rightTab() const { return m_rightTab; }

    QSize sizeHint() const override { return {320, 46}; }

signals:
    void changed(bool right);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QAbstractButton *m_left;
    QAbstractButton *m_rightTab;
    bool m_right = false;
    qreal m_position = 0; // 0 left .. 1 right
    QVariantAnimation m_slide;
};

// A full-width box with a short red bar at its left and the message beside it.
class AuthErrorBanner : public QFrame {
    Q_OBJECT

public:
    explicit AuthErrorBanner(QWidget *parent = nullptr);

    // Nothing hides the banner.
    void setMessage(const std::optional<QString> &message);
    QString message() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text;
};

// The main action of a sign-in screen: 48 high, a green-to-blue fill and a dark semibold label.
// While busy it is disabled and shows a spinner instead of the label.
class PrimaryButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PrimaryButton(QWidget *parent = nullptr);

    void setLabel(const QString &label);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isSpinning() const { return m_spin.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override { return {240, 48}; }
    QSize minimumSizeHint() const override { return {120, 48}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void syncSpin();

    bool m_busy = false;
    bool m_hovered = false;
    qreal m_angle = 0;
    QVariantAnimation m_spin;
};

} // namespace zarn
