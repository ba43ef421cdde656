// The one place dialogs, sheets and transient messages are drawn: a layer over the whole root view.
// While a panel is open the layer covers the page with a scrim that takes every click, so the page
// behind is out of reach; otherwise it is hidden and costs nothing.
#pragma once

#include "app/widgets/overlay/overlay_panel.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QLabel;

namespace zarn {

class OverlayLayer : public QWidget {
    Q_OBJECT

public:
    // Covers `host` and follows its size; stays above the host's other children.
    explicit OverlayLayer(QWidget *host);
    ~OverlayLayer() override;

    // Shows the panel (the layer takes it) until it answers; completes with the answer. Panels
    // opened while another is open stack above it.
    QCoro::Task<int> exec(OverlayPanel *panel);
    // Shows the panel and returns at once; it goes when it answers.
    void open(OverlayPanel *panel);
    bool hasOpenPanel() const;
    OverlayPanel *topPanel() const;

    // A short message along the bottom edge, above the page, for `duration`; a newer one replaces it.
    // Given as a function of the interface's words, it is written again when they change (retranslate).
    using MessageText = std::function<QString()>;
    void showMessage(MessageText text, std::chrono::milliseconds duration = std::chrono::milliseconds(4000));
    void showMessage(const QString &text, std::chrono::milliseconds duration = std::chrono::milliseconds(4000));
    // The interface's language changed: the message on show is written again in it, and `messageRole`
    // is the word a screen reader introduces a message with.
    void retranslate(const QString &messageRole);
    // What the page keeps along its bottom edge (the narrow layout's navigation): messages stand above.
    void setBottomInset(int inset);
    // The message on show, or an empty string.
    QString currentMessage() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void closePanel(OverlayPanel *panel);
    void placePanels();
    void placeMessage();
    void syncVisibility();

    QList<QPointer<OverlayPanel>> m_panels;
    QList<QPointer<QWidget>> m_focusBefore;
    QVariantAnimation m_scrim; // 0..1 while the scrim fades in
    qreal m_scrimValue = 0;
    QPointer<QLabel> m_message;
    MessageText m_messageText;
    QString m_messageRole;
    int m_bottomInset = 0;
    QTimer *m_messageTimer = nullptr;
};

// A modal alert over `layer`: title, body and two buttons. True only when the confirming button
// was chosen; closing it any other way is false.
QCoro::Task<bool> askToConfirm(OverlayLayer &layer, const QString &title, const QString &body,
                               const QString &cancelLabel, const QString &confirmLabel);

} // namespace zarn
