#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace zarn {

// A tunnel error under the headline: an error icon and the error's text in red on a faint red
// card, at most 420 px wide. It opens and closes by growing and shrinking its height over 200 ms.
class ErrorBanner : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 420;

    explicit ErrorBanner(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    // Opens (or closes) the banner; animated when it is on show.
    void setOpen(bool open);
    bool isOpen() const { return m_open; }
    // 0 closed .. 1 open
    qreal reveal() const { return m_reveal; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int naturalHeight(int width) const;
    void applyReveal(qreal value);

    QString m_text;
    bool m_open = false;
    qreal m_reveal = 0;
    QVariantAnimation m_size;
};

} // namespace zarn
