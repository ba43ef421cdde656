/*
 * Gives the program's self-drawn buttons one activation path, so that Enter and a screen reader's
 * actions end in the same clicked signal as the mouse. activateButtonsAlike sets up two hooks: an
 * event filter on the application for Enter, and a factory that Qt asks for an object's accessible
 * interface. Busy and selected states travel as dynamic properties on the widget: the setters
 * write them and send a change event, and AccessibleButton reads them back when its state is asked
 * for. A drop-down's choices are accessible objects without widgets, so AccessibleDropDown
 * registers them itself and removes them when it goes.
 */
#include "app/widgets/button_activation.h"

#include "app/widgets/forms/drop_down.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <vector>

namespace zarn {
namespace {

// Qt's own button classes keep Qt's interfaces and key handling; the rest are ours.
bool isOurs(const QObject *object)
{
    // qobject_cast also accepts derived classes, so a subclass of QPushButton counts as Qt's own.
    // A null object or one that is not a button gives false.
    return qobject_cast<const QAbstractButton *>(object) && !qobject_cast<const QPushButton *>(object) &&
           !qobject_cast<const QCheckBox *>(object) && !qobject_cast<const QRadioButton *>(object) &&
           !qobject_cast<const QToolButton *>(object);
}

class AccessibleButton : public QAccessibleWidget {
public:
    // The role is worked out once, here. The role property and checkability therefore have to be
    // set before the interface is first asked for; a later change does not reach role().
    explicit AccessibleButton(QAbstractButton *button)
        : QAccessibleWidget(button, roleOf(button))
    {
    }

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        // A name from the base class wins. Otherwise the button's text serves, without its
        // mnemonic marks: "&Save" is read as "Save".
        if (kind == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
            // A checked page tab is also reported as selected, while any other checked button is
            // only checked.
            state.selected = button()->isChecked() && role() == QAccessible::PageTab;
        }
        state.pressed = button()->isDown();
        state.busy = button()->property(kAccessibleBusyProperty).toBool();
        // The property can add the selected state but not take it away: when it is false or was
        // never set, the value from the checkable branch stands.
        if (button()->property(kAccessibleSelectedProperty).toBool()) {
            state.selectable = true;
            state.selected = true;
        }
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names{pressAction()};
        if (button()->isCheckable())
            names << toggleAction();
        return names;
    }

    // Both do what a click does: the button's owner listens to clicks.
    void doAction(const QString &action) override
    {
        // Only an action offered for this button is carried out: a toggle sent to a button that is
        // not checkable does nothing.
        if (!button()->isEnabled() || !actionNames().contains(action))
            return;
        button()->click();
    }

    QStringList keyBindingsForAction(const QString &action) const override
    {
        return action == pressAction() ? QStringList{QStringLiteral("Enter"), QStringLiteral("Space")} : QStringList();
    }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    // The "tab" property is tested first, so a checkable button that carries it reads as a page
    // tab and not as a check box.
    static QAccessible::Role roleOf(const QAbstractButton *button)
    {
        if (button->property(kAccessibleRoleProperty).toString() == QLatin1String("tab"))
            return QAccessible::PageTab;
        return button->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
};

// One choice of a drop-down. The menu a drop-down opens is a pop-up, which the accessibility tree
// leaves out; the choices are therefore the drop-down's own children, and pressing one chooses it.
class AccessibleChoice : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    AccessibleChoice(DropDown *dropDown, int index) : m_dropDown(dropDown), m_index(index) {}

    // Turns false when the drop-down is destroyed or its list shrinks: index 4 is invalid once
    // three choices are left. The methods that read a choice or act on it check this first, since
    // a screen reader may hold on to the object for longer.
    bool isValid() const override { return m_dropDown && m_index < m_dropDown->choices().size(); }
    // With no QObject behind it, a choice cannot come from the factory; AccessibleDropDown::child
    // creates and registers it.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_dropDown ? m_dropDown->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_dropDown.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        // Read from the list at each call, so new texts from setChoices show up without rebuilding
        // the interface.
        return kind == QAccessible::Name && isValid() ? m_dropDown->choices().at(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    // Where the drop-down is: the choices have no place of their own while the menu is closed.
    QRect rect() const override
    {
        return isValid() ? QRect(m_dropDown->mapToGlobal(QPoint(0, 0)), m_dropDown->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        state.disabled = !m_dropDown->isEnabled();
        state.invisible = !m_dropDown->isVisible();
        state.checkable = true;
        state.checked = m_index == m_dropDown->currentIndex();
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the class has two bases: the caller receives a bare void
        // pointer and treats it as the action interface, which lies at a different address from
        // the start of the object.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid() && m_dropDown->isEnabled())
            m_dropDown->choose(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    // Becomes null by itself when the drop-down is destroyed, which is what isValid relies on.
    QPointer<DropDown> m_dropDown;
    int m_index;
};

class AccessibleDropDown : public AccessibleButton {
public:
    explicit AccessibleDropDown(DropDown *dropDown) : AccessibleButton(dropDown) {}
    ~AccessibleDropDown() override
    {
        // The choices live in Qt's accessibility registry, which would keep them after this
        // interface has gone; deleting by id frees them.
        for (QAccessible::Id id : m_choices)
            QAccessible::deleteAccessibleInterface(id);
    }

    QAccessible::Role role() const override { return QAccessible::ComboBox; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? dropDown()->currentText() : AccessibleButton::text(kind);
    }
    int childCount() const override { return int(dropDown()->choices().size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Made on first use and kept: the registry owns them and hands out their ids.
        while (int(m_choices.size()) <= index) {
            // Fills every gap up to the index, so that a position in m_choices is also the
            // choice's index: a first request for child 2 creates 0, 1 and 2. Entries stay when
            // the list shrinks and serve again if it grows.
            auto *choice = new AccessibleChoice(dropDown(), int(m_choices.size()));
            m_choices.push_back(QAccessible::registerAccessibleInterface(choice));
        }
        return QAccessible::accessibleInterface(m_choices[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Stops at the current count, so a choice left over from a longer list is not found. One
        // that child() has not made yet gives -1 too.
        for (std::size_t i = 0; i < m_choices.size() && int(i) < childCount(); ++i)
            if (QAccessible::accessibleInterface(m_choices[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

private:
    DropDown *dropDown() const { return static_cast<DropDown *>(widget()); }

    // Mutable because child() is const in Qt's interface but creates choices on demand.
    mutable std::vector<QAccessible::Id> m_choices;
};

QAccessibleInterface *buttonAccessible(const QString &, QObject *object)
{
    // The drop-down has to be tested first: it is a QAbstractButton as well, and isOurs would give
    // it the plain button interface. Returning null leaves the object to Qt's other factories.
    if (auto *dropDown = qobject_cast<DropDown *>(object))
        return new AccessibleDropDown(dropDown);
    return isOurs(object) ? new AccessibleButton(static_cast<QAbstractButton *>(object)) : nullptr;
}

class EnterActivates : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the numeric keypad carries KeypadModifier, so that one is masked out, while
        // Ctrl+Enter and the like pass through. Ignoring auto-repeat makes a held key count as one
        // press.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat() || !isOurs(watched))
            return false;
        auto *button = static_cast<QAbstractButton *>(watched);
        // A key press that the focused widget ignores travels on to its parents. Without the focus
        // test, Enter in a control inside a ListRow could press the row around it.
        if (!button->hasFocus() || !button->isEnabled())
            return false;
        // Shows the button pressed and emits clicked a moment later, not within this call.
        // Returning true consumes the key, so nothing else acts on it.
        button->animateClick();
        return true;
    }
};

} // namespace

namespace {

void announceState(QWidget *widget, const char *property, bool on, QAccessible::State changed)
{
    // The property is written before the event goes out, because a listener may ask for the state
    // at once and would otherwise read the old value.
    widget->setProperty(property, on);
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void setAccessibleBusy(QWidget *widget, bool busy)
{
    QAccessible::State changed;
    // The flags in this event say which state changed, not its new value, so busy is set here even
    // when the work has ended.
    changed.busy = true;
    announceState(widget, kAccessibleBusyProperty, busy, changed);
}

void setAccessibleSelected(QWidget *widget, bool selected)
{
    QAccessible::State changed;
    changed.selected = true;
    announceState(widget, kAccessibleSelectedProperty, selected, changed);
}

void activateButtonsAlike(QApplication &application)
{
    static constexpr const char *kInstalled = "zarnButtonsActivatedAlike";
    // The mark sits on the application object, so a second call does not add another filter.
    if (application.property(kInstalled).toBool())
        return;
    application.setProperty(kInstalled, true);
    // The application is the filter's parent and deletes it.
    application.installEventFilter(new EnterActivates(&application));
    QAccessible::installFactory(buttonAccessible);
}

} // namespace zarn
