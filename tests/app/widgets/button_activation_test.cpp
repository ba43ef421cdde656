// Our buttons answer a click, Enter and a screen reader's actions alike; Qt's own buttons keep
// Qt's behaviour.
#include "app/features/signin/auth_views.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/forms/drop_down.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace zarn {
namespace {

// A checkable button whose owner decides its state, as the sign-in tabs do.
class OwnedStateButton : public QAbstractButton {
public:
    OwnedStateButton() { setCheckable(true); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent *) override {}
};

QAccessibleActionInterface *actionsOf(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->actionInterface() : nullptr;
}

} // namespace

class ButtonActivationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { activateButtonsAlike(*qApp); }

    void everyWayInIsOneClick_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("row") << "row";
        QTest::newRow("switch") << "switch";
        QTest::newRow("a button whose owner keeps its state") << "owned";
    }

    void everyWayInIsOneClick()
    {
        QFETCH(QString, kind);
        QWidget window;
        QAbstractButton *button = kind == "row"      ? static_cast<QAbstractButton *>(new ListRow(0, &window))
                                  : kind == "switch" ? static_cast<QAbstractButton *>(new ToggleSwitch(&window))
                                                     : new OwnedStateButton;
        button->setParent(&window);
        button->setFocusPolicy(Qt::StrongFocus);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(button, &QAbstractButton::clicked);

        // Enter and the keypad's Enter on the focused button.
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key_Return);
        QTRY_COMPARE(clicks.count(), 1);
        QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(clicks.count(), 2);
        // Not with a modifier, not without focus.
        QTest::keyClick(button, Qt::Key_Return, Qt::ControlModifier);
        button->clearFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(clicks.count(), 2);

        // Every action a screen reader is offered clicks.
        QAccessibleActionInterface *actions = actionsOf(button);
        QVERIFY(actions);
        const QStringList names = actions->actionNames();
        QVERIFY(names.contains(QAccessibleActionInterface::pressAction()));
        QCOMPARE(names.contains(QAccessibleActionInterface::toggleAction()), button->isCheckable());
        for (const QString &name : names)
            actions->doAction(name);
        QCOMPARE(clicks.count(), 2 + names.size());

        // Work under way and the current destination are states, which a screen reader words itself.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(!accessible->state().busy && !accessible->state().selected);
        button->setProperty(kAccessibleBusyProperty, true);
        button->setProperty(kAccessibleSelectedProperty, true);
        QVERIFY(accessible->state().busy && accessible->state().selected);

        // Disabled, nothing.
        button->setEnabled(false);
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 2 + names.size());
    }

    void signInTabsAreTabsThatSwitchTheForm()
    {
        AuthTabs tabs;
        tabs.setLabels(QStringLiteral("Sign in"), QStringLiteral("Create account"));
        QSignalSpy changed(&tabs, &AuthTabs::changed);
        QAccessibleInterface *right = QAccessible::queryAccessibleInterface(tabs.rightTab());
        QCOMPARE(right->role(), QAccessible::PageTab);
        QCOMPARE(right->text(QAccessible::Name), QStringLiteral("Create account"));
        // What a screen reader's "toggle" on the tab asked for: the other form.
        right->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.front().front().toBool(), true);
    }

    void aDropDownsChoicesAreReachableAndChoose()
    {
        // Its menu is a pop-up, which the accessibility tree leaves out: the choices hang below it.
        QWidget window;
        auto *dropDown = new DropDown(&window);
        dropDown->setChoices({QStringLiteral("English"), QStringLiteral("Français"), QStringLiteral("简体中文")});
        dropDown->setCurrentIndex(0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy chosen(dropDown, &DropDown::chosen);
        QAccessibleInterface *combo = QAccessible::queryAccessibleInterface(dropDown);
        QCOMPARE(combo->role(), QAccessible::ComboBox);
        QCOMPARE(combo->text(QAccessible::Value), QStringLiteral("English"));
        QCOMPARE(combo->childCount(), 3);
        QAccessibleInterface *chinese = combo->child(2);
        QVERIFY(chinese && chinese->isValid());
        QCOMPARE(chinese->text(QAccessible::Name), QStringLiteral("简体中文"));
        QCOMPARE(chinese->role(), QAccessible::MenuItem);
        QCOMPARE(combo->indexOfChild(chinese), 2);
        QVERIFY(combo->child(0)->state().checked && !chinese->state().checked);
        QCOMPARE(chinese->parent(), combo);
        QVERIFY(combo->child(2) == chinese); // the same interface each time

        // Pressed with the menu open: the menu closes and the choice is made.
        QTest::keyClick(dropDown, Qt::Key_Space);
        QTRY_VERIFY(QApplication::activePopupWidget());
        chinese->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(chosen.front().front().toInt(), 2);
        QTRY_VERIFY(!QApplication::activePopupWidget());

        // Fewer choices: the ones gone are no longer valid, and a disabled drop-down chooses nothing.
        dropDown->setChoices({QStringLiteral("English")});
        QCOMPARE(combo->childCount(), 1);
        QVERIFY(!chinese->isValid());
        dropDown->setEnabled(false);
        combo->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(chosen.count(), 1);
    }

    void qtsOwnButtonsKeepQtsWays()
    {
        QPushButton stock(QStringLiteral("OK"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&stock);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QSignalSpy clicks(&stock, &QAbstractButton::clicked);
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(clicks.count(), 1); // Qt's own press: an animated click
    }
};

} // namespace zarn

QTEST_MAIN(zarn::ButtonActivationTest)
#include "button_activation_test.moc"
