/*
 * Holds a modal panel's one answer and keeps the keyboard inside the panel. finish() records the
 * answer in a shared state, resumes the coroutines waiting on it and then emits finished(), if the
 * panel still exists. Escape and destruction go through finish() as well, with the rejected value,
 * which changes nothing once an answer stands.
 */
#include "app/widgets/overlay/overlay_panel.h"

#include "app/foundation/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>

namespace zarn {

namespace {

// Qt asks the factories for the most derived class first and then for its bases, so a subclass
// with no interface of its own also gets the Dialog role here.
QAccessibleInterface *panelAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("zarn::OverlayPanel") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Dialog);
    return nullptr;
}

} // namespace

OverlayPanel::OverlayPanel(Placement placement, QWidget *parent) : QFrame(parent), m_placement(placement)
{
    static const bool registered = [] {
        QAccessible::installFactory(panelAccessible);
        return true;
    }();
    (void)registered;
    setProperty("zarnRole", placement == Placement::bottom ? "sheet" : "dialog");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_StyledBackground);
    useZarnSheet(this);
}

OverlayPanel::~OverlayPanel()
{
    // Whoever waits gets the rejected answer rather than waiting forever.
    finish(kRejected);
}

void OverlayPanel::finish(int result)
{
    if (m_state->done)
        return;
    m_state->done = true;
    m_state->result = result;
    const std::shared_ptr<State> state = m_state; // the waiters may delete this panel
    QPointer<OverlayPanel> self(this);
    // The result is stored before this because the resumed coroutines read it; emptying the list
    // first keeps any of them from being resumed twice.
    for (std::coroutine_handle<> waiter : std::exchange(state->waiters, {}))
        waiter.resume();
    if (self)
        emit finished(result);
}

void OverlayPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        finish(kRejected);
        return;
    }
    QFrame::keyPressEvent(event);
}

// Focus on the panel itself matches none of its controls, so the step forward takes index 0.
void OverlayPanel::focusFirst()
{
    setFocus(Qt::PopupFocusReason);
    focusNextPrevChild(true);
}

bool OverlayPanel::focusNextPrevChild(bool next)
{
    QList<QWidget *> chain;
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.push_back(w);
    }
    if (chain.isEmpty())
        return true;
    // findChildren gives creation order, not the tab order: follow the window's tab chain instead,
    // restricted to this panel.
    QList<QWidget *> ordered;
    QWidget *start = chain.front();
    QWidget *w = start;
    do {
        if (chain.contains(w) && !ordered.contains(w))
            ordered.push_back(w);
        w = w->nextInFocusChain();
    } while (w && w != start && ordered.size() < chain.size());
    for (QWidget *missing : chain) {
        if (!ordered.contains(missing))
            ordered.push_back(missing);
    }
    const qsizetype at = ordered.indexOf(focusWidget());
    const qsizetype n = ordered.size();
    // With three controls, next from 2 gives (2 + 1) % 3 = 0, and back from 0 gives (0 + 2) % 3 =
    // 2.
    const qsizetype target = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    ordered[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace zarn
