// The frame of every sign-in screen: the window's title bar, then, centred and scrollable on the
// page's glow, a card at most 400 wide with an optional back control, the mark, the title, the
// subtitle and the screen's own views stretched to the card's width.
#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zarn {

struct AppServices;
class AuroraBackground;
class GlassCard;
class WindowTitleBar;

// A text button with a back arrow.
class BackButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BackButton(QWidget *parent = nullptr);
    void setLabel(const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};

class AuthScaffold : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCardWidth = 400;

    explicit AuthScaffold(AppServices &services, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    // The screen's views go here, top to bottom, as wide as the card.
    QVBoxLayout *body() const { return m_body; }
    BackButton *backButton() const { return m_back; }
    void setBackVisible(bool visible);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    GlassCard *card() const { return m_card; }
    WindowTitleBar *titleBar() const { return m_titleBar; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitCard();

    AuroraBackground *m_background;
    WindowTitleBar *m_titleBar;
    QScrollArea *m_scroll;
    GlassCard *m_card;
    BackButton *m_back;
    QLabel *m_title;
    QLabel *m_subtitle;
    QVBoxLayout *m_body;
};

} // namespace zarn
