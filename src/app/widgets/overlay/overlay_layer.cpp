/*
 * Stacks modal panels over a host widget, dims the page behind them and places a transient message
 * along the bottom. open() records the panel and the widget that had the focus; the panel's
 * finished() signal leads to closePanel(), which takes both out again, and syncVisibility() shows
 * or hides the layer by whether an unanswered panel remains. exec() adds a coroutine wait for the
 * answer. The message label is a child of the host, not of the layer, so it can show while the
 * layer is hidden.
 */
#include "app/widgets/overlay/overlay_layer.h"

#include "app/foundation/theme.h"
#include "app/widgets/motion.h"
#include "app/widgets/overlay/alert_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

namespace zarn {

namespace {
constexpr int kEdgeMargin = 24;
constexpr int kScrimAlpha = 138; // black at 54 %
} // namespace

OverlayLayer::OverlayLayer(QWidget *host) : QWidget(host)
{
    setObjectName(QStringLiteral("OverlayLayer"));
    // The page must show through, so paintEvent's translucent fill is all that the layer draws of
    // its own.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    host->installEventFilter(this);
    setGeometry(host->rect());

    m_scrim.setParent(this);
    m_scrim.setDuration(150);
    m_scrim.setStartValue(0.0);
    m_scrim.setEndValue(1.0);
    m_scrim.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scrim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scrimValue = v.toReal();
        update();
    });

    m_messageTimer = new QTimer(this);
    m_messageTimer->setSingleShot(true);
    connect(m_messageTimer, &QTimer::timeout, this, [this] {
        m_messageText = nullptr;
        if (m_message)
            m_message->deleteLater();
    });
}

OverlayLayer::~OverlayLayer()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    // Whoever waits for an answer gets the rejected one now, while the panels still exist.
    for (const QPointer<OverlayPanel> &panel : std::as_const(m_panels)) {
        if (panel)
            panel->finish(OverlayPanel::kRejected);
    }
    // The panels (closed ones too, still fading) go with the widget base, after this layer's own part
    // is gone: they must not call back into it then.
    for (QObject *child : children())
        child->disconnect(this);
}

// Needs a panel that is not null. One that has already answered works too: open() discards it with
// deleteLater(), so it still exists when answer() is called, and the wait completes at once.
QCoro::Task<int> OverlayLayer::exec(OverlayPanel *panel)
{
    open(panel);
    co_return co_await panel->answer();
}

void OverlayLayer::open(OverlayPanel *panel)
{
    if (!panel)
        return;
    panel->setParent(this);
    m_panels.push_back(panel);
    m_focusBefore.push_back(QApplication::focusWidget());
    connect(panel, &OverlayPanel::finished, this, [this, panel] { closePanel(panel); });
    connect(panel, &QObject::destroyed, this, [this] { syncVisibility(); });
    // An answered panel never emits finished() again, so it has to be closed by hand here.
    if (panel->isFinished()) {
        closePanel(panel);
        return;
    }
    // The layer has to be visible before the panel can take the focus, hence focusFirst() last.
    // The raise() also covers a layer that was already showing, which syncVisibility() leaves
    // alone.
    syncVisibility();
    raise();
    panel->show();
    placePanels();
    // The first control that takes the keyboard, so Tab and Enter work at once.
    panel->focusFirst();
}

bool OverlayLayer::hasOpenPanel() const
{
    return topPanel() != nullptr;
}

// Searches from the newest panel down. finish() marks a panel as done before it emits finished(),
// so a closing panel no longer counts here although it is still in the list.
OverlayPanel *OverlayLayer::topPanel() const
{
    for (auto it = m_panels.crbegin(); it != m_panels.crend(); ++it) {
        if (*it && !(*it)->isFinished())
            return *it;
    }
    return nullptr;
}

void OverlayLayer::closePanel(OverlayPanel *panel)
{
    const qsizetype at = m_panels.indexOf(panel);
    if (at < 0)
        return;
    m_panels.removeAt(at);
    const QPointer<QWidget> focusBefore = m_focusBefore.takeAt(at);
    panel->hide();
    // This runs inside the panel's own finished() signal, so the panel may only be deleted later.
    panel->deleteLater();
    syncVisibility();
    // With dialog B opened over dialog A, this is the control in A that had the focus, so the
    // keyboard returns to A.
    if (focusBefore && focusBefore->isVisible())
        focusBefore->setFocus(Qt::OtherFocusReason);
}

void OverlayLayer::syncVisibility()
{
    m_panels.removeAll(nullptr);
    const bool open = hasOpenPanel();
    // A second panel over the first leaves the layer visible, so the fade does not start again.
    if (open == isVisible())
        return;
    if (open) {
        setGeometry(parentWidget()->rect());
        show();
        raise();
        if (Motion::reduced()) {
            m_scrimValue = 1;
        } else {
            m_scrimValue = 0;
            m_scrim.start();
        }
    } else {
        m_scrim.stop();
        hide();
    }
}

// In a host 400 wide, a panel with the default maximum of 420 gets 400 - 48 = 352 when centred, at
// x = 24, and the full 400 as a sheet. In a host 1000 wide both get 420, at x = 290. A panel too
// tall is cut to leave 24 px above a sheet, or above and below a centred panel.
void OverlayLayer::placePanels()
{
    for (const QPointer<OverlayPanel> &panel : std::as_const(m_panels)) {
        if (!panel)
            continue;
        const int width = std::min(panel->maximumPanelWidth(), std::max(0, this->width() - 2 * kEdgeMargin));
        if (panel->placement() == OverlayPanel::Placement::bottom) {
            const int sheetWidth = std::min(panel->maximumPanelWidth(), this->width());
            // heightForWidth() is -1 for a panel whose height does not depend on its width; the
            // size hint serves then.
            const int height =
                std::min(panel->heightForWidth(sheetWidth) > 0 ? panel->heightForWidth(sheetWidth)
                                                               : panel->sizeHint().height(),
                         this->height() - kEdgeMargin);
            panel->setGeometry((this->width() - sheetWidth) / 2, this->height() - height, sheetWidth, height);
        } else {
            const int hinted =
                panel->hasHeightForWidth() ? panel->heightForWidth(width) : panel->sizeHint().height();
            const int height = std::min(hinted, this->height() - 2 * kEdgeMargin);
            panel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
        }
    }
    placeMessage();
}

void OverlayLayer::showMessage(const QString &text, std::chrono::milliseconds duration)
{
    // A fixed text becomes a function that returns it, so retranslate() writes the same words
    // again.
    showMessage(MessageText([text] { return text; }), duration);
}

void OverlayLayer::retranslate(const QString &messageRole)
{
    m_messageRole = messageRole;
    if (!m_message)
        return;
    m_message->setAccessibleDescription(m_messageRole);
    if (m_messageText && m_message->isVisible()) {
        const QString text = m_messageText();
        m_message->setText(text);
        m_message->setAccessibleName(text);
        placeMessage();
    }
}

void OverlayLayer::setBottomInset(int inset)
{
    if (inset == m_bottomInset)
        return;
    m_bottomInset = std::max(0, inset);
    placeMessage();
}

void OverlayLayer::showMessage(MessageText message, std::chrono::milliseconds duration)
{
    QWidget *host = parentWidget();
    if (!m_message) {
        m_message = new QLabel(host);
        m_message->setObjectName(QStringLiteral("SnackBar"));
        m_message->setProperty("zarnRole", "snackbar");
        m_message->setAttribute(Qt::WA_StyledBackground);
        useZarnSheet(m_message);
        m_message->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_message->setWordWrap(true);
        m_message->setContentsMargins(18, 14, 18, 14);
        m_message->setFont(zarnFont(14, QFont::Medium));
    }
    m_message->setAccessibleDescription(m_messageRole);
    m_messageText = std::move(message);
    const QString text = m_messageText ? m_messageText() : QString();
    m_message->setText(text);
    m_message->setAccessibleName(text);
    placeMessage();
    m_message->show();
    m_message->raise();
    if (isVisible())
        raise();
    // Starting a running timer restarts it, so a newer message gets its full duration.
    m_messageTimer->start(duration);
}

QString OverlayLayer::currentMessage() const
{
    return m_message ? m_message->text() : QString();
}

// In an 800 x 600 host with no inset, a label 48 high is 560 wide and sits at x = 120, y = 600 -
// 48 - 24 = 528; an inset of 56 moves it up to 472.
void OverlayLayer::placeMessage()
{
    if (!m_message)
        return;
    const QWidget *host = parentWidget();
    const int width = std::min(560, host->width() - 32);
    const int height = m_message->heightForWidth(width);
    m_message->setGeometry((host->width() - width) / 2, host->height() - m_bottomInset - height - 24, width, height);
}

bool OverlayLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
            // A hidden widget gets its resize event only when it is next shown, so a message
            // without an open panel is moved from here, through placePanels().
            placePanels();
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // A page built while a panel is open must not end up above it.
            QTimer::singleShot(0, this, [this] {
                if (isVisible())
                    raise();
                if (m_message)
                    m_message->raise();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OverlayLayer::resizeEvent(QResizeEvent *)
{
    placePanels();
}

void OverlayLayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(kScrimAlpha * m_scrimValue)));
}

// A press that the panel itself ignores also arrives here, hence the geometry check. Accepting the
// event keeps it from going on to the host.
void OverlayLayer::mousePressEvent(QMouseEvent *event)
{
    // The scrim takes the click; a dismissible top panel closes.
    if (OverlayPanel *top = topPanel(); top && top->dismissible() && !top->geometry().contains(event->pos()))
        top->finish(OverlayPanel::kRejected);
    event->accept();
}

QCoro::Task<bool> askToConfirm(OverlayLayer &layer, const QString &title, const QString &body,
                               const QString &cancelLabel, const QString &confirmLabel)
{
    auto *dialog = new AlertDialog(title, body);
    // Cancelling shares its value with Escape. Its button is created first and so has the focus on
    // opening, which means that Enter cancels until the focus moves.
    dialog->addAction(cancelLabel, AlertDialog::ActionStyle::text, OverlayPanel::kRejected);
    dialog->addAction(confirmLabel, AlertDialog::ActionStyle::filled, 1);
    const int answer = co_await layer.exec(dialog);
    co_return answer == 1;
}

} // namespace zarn
