// The account screen over the real state and the local backend: the account ID and its copy, the
// devices and unpairing, the password dialog, support and sign-out.
#include "screens_support.h"

#include "app/core/state/app_context.h"
#include "app/features/account/account_screen.h"
#include "app/features/account/device_labels.h"
#include "app/features/account/device_list.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/icon_button.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/forms/tabular_line_edit.h"
#include "app/widgets/overlay/alert_dialog.h"
#include "app/widgets/overlay/overlay_layer.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>

namespace zarn {
namespace {

using test::FrameHarness;
using test::shownScreen;

// Has to equal the password that FrameHarness::signUp gives its accounts, because the tests log in
// again with it after signing out.
constexpr char kPassword[] = "password-1";

const L &english()
{
    return lookupL(QStringLiteral("en"));
}

// Collects the addresses handed to the browser.
class UrlSink : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by its slot name through the meta-object, so open must stay a slot with
    // this exact name. Qt keeps a pointer to this object, which is why the destructor removes the
    // handler again.
    UrlSink() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~UrlSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.push_back(url); }
};

// Qt Test runs each private slot as a test and takes the rows for a slot from its namesake ending
// in _data. Each test that needs the application builds its own FrameHarness, but the clipboard
// belongs to the whole process and carries text from one test to the next.
class AccountScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the address is in place before a harness exists. The
    // support test expects its contact page under this base.
    void initTestCase() { qputenv("ZARN_SITE_BASE_URL", "https://site.zarn.test/"); }

    void devicesAreNamedByPlatform_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("lastSeen");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<int>("icon");
        // Half past eleven at night in local time makes the row sensitive to time zones. Five
        // hours west of UTC the same moment is already 8 March in UTC, yet the subtitle must show
        // the local day, 2026-03-07.
        const QDateTime march(QDate(2026, 3, 7), QTime(23, 30));
        // The spaces around the name must be trimmed from the title.
        QTest::newRow("windows") << "windows" << " Office PC " << march << "Office PC" << "Windows PC · 2026-03-07"
                                 << int(icon::laptopWindows);
        // A device that calls itself localhost, in whatever letter case, tells the user nothing,
        // so the title falls back to the platform's label.
        QTest::newRow("localhost is the label") << "macos" << "LocalHost" << march << "Mac" << "Mac · 2026-03-07"
                                                << int(icon::laptopMac);
        // With neither a name nor a date, the title is the platform's label and the subtitle is
        // that label alone, without the separating dot.
        QTest::newRow("no name") << "linux" << "" << QDateTime() << "Linux PC" << "Linux PC" << int(icon::laptopWindows);
        QTest::newRow("phone") << "android" << "Pixel" << QDateTime() << "Pixel" << "Phone" << int(icon::smartphone);
        QTest::newRow("iphone") << "ios" << "" << QDateTime() << "iPhone" << "iPhone" << int(icon::smartphone);
        // An unknown platform serves as its own label. The year 812 checks that the date is
        // written without padding the year to four digits.
        QTest::newRow("anything else") << "web" << "" << QDateTime(QDate(812, 1, 2), QTime(1, 0)) << "web"
                                       << "web · 812-01-02" << int(icon::devices);
    }

    void devicesAreNamedByPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(QString, name);
        QFETCH(QDateTime, lastSeen);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(int, icon);
        DeviceRecord device{QStringLiteral("d1"), platform, name, std::nullopt};
        // An invalid date in a row stands for a device without a last-seen time, so the field
        // stays nullopt instead of holding an invalid value.
        if (lastSeen.isValid())
            device.lastSeen = lastSeen;
        QCOMPARE(deviceTitle(device), title);
        QCOMPARE(deviceSubtitle(device), subtitle);
        QCOMPARE(int(platformIcon(platform)), icon);
    }

    void copyWithoutAnAccountCopiesNothingButSaysSo()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        // The old text has to disappear. Without an account the button still writes to the
        // clipboard, but what it writes is empty: the dash in the field is a placeholder and must
        // not be copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("left over"));
        AccountScreen screen(h.app().services());
        QCOMPARE(screen.accountIdField()->text(), QStringLiteral("—"));
        QTest::mouseClick(screen.copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(h.app().overlay().currentMessage(), english().copied());
    }

    // The ID reads as a line of text whose digits stand in cells of one width; it is selected with
    // the mouse or the keyboard and copied as any text.
    void theAccountIdIsSelectedAndCopiedAsDrawn()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        QVERIFY(h.signUp(QStringLiteral("selects@zarn.test")));
        h.app().router().go(Route::account);
        auto *screen = shownScreen<AccountScreen>(h);
        QVERIFY(screen);
        TabularLineEdit *id = screen->accountIdField();
        const QString anonId = h.context().auth().account()->anonId;
        QCOMPARE(id->text(), anonId);
        QVERIFY(id->isReadOnly());
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(id);
        // A screen reader gets the label as the name and the ID itself as the value, so the two
        // are announced apart.
        QCOMPARE(face->text(QAccessible::Name), english().accountId());
        QCOMPARE(face->text(QAccessible::Value), anonId);
        // The positions read next are pixels inside the field, so the field must have been laid
        // out and shown first.
        QTRY_VERIFY(id->width() > 0 && id->isVisible());

        // Every digit takes the cell of any other.
        const QList<qreal> cells = id->caretPositions();
        // Replaces each digit with 1, a narrow digit in many fonts, and leaves the other
        // characters alone. If digits kept their natural widths, the caret positions would shift
        // and the comparison would fail.
        QString ones = anonId;
        for (QChar &c : ones) {
            if (c.isDigit())
                c = QLatin1Char('1');
        }
        id->setText(ones);
        QCOMPARE(id->caretPositions(), cells);
        id->setText(anonId);

        // A drag across the second group selects it; the keyboard takes the whole; both copy.
        const int middle = id->height() / 2;
        // Entry i is the caret position before character i, so dragging from cells[5] to cells[9]
        // covers characters 5 to 8. That is what mid(5, 4) returns.
        const QPoint from(qRound(cells[5]), middle);
        const QPoint to(qRound(cells[9]), middle);
        QTest::mousePress(id, Qt::LeftButton, {}, from);
        // The event is built by hand because a drag needs the left button reported as held during
        // the move. A move itself has no causing button, hence NoButton followed by LeftButton.
        QMouseEvent move(QEvent::MouseMove, to, id->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(id, &move);
        QTest::mouseRelease(id, Qt::LeftButton, {}, to);
        QCOMPARE(id->selectedText(), anonId.mid(5, 4));
        QTest::keyClick(id, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), anonId.mid(5, 4));
        // End puts the caret behind the last character and drops the mouse selection; Shift+Home
        // then selects backwards over the whole ID.
        QTest::keyClick(id, Qt::Key_End);
        QTest::keyClick(id, Qt::Key_Home, Qt::ShiftModifier);
        QTest::keyClick(id, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), anonId);
        QCOMPARE(id->text(), anonId); // typing changes nothing
        QTest::keyClicks(id, QStringLiteral("x"));
        QCOMPARE(id->text(), anonId);
    }

    void showsTheAccountAndUnpairsAnotherDevice_data()
    {
        // Both rows share the long setup below and part ways just before the unpair button is
        // pressed.
        QTest::addColumn<bool>("answered");
        QTest::newRow("answered") << true;
        QTest::newRow("failing") << false;
    }
    void showsTheAccountAndUnpairsAnotherDevice()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        const QString email = QStringLiteral("devices@zarn.test");
        QVERIFY(h.signUp(email));
        // This pairing talks to the backend directly, past the running application, so the
        // application's own device list does not know of the second device yet.
        QVERIFY(test::pairOtherDevice(h.backendUrl(), email, QString::fromLatin1(kPassword), QStringLiteral("ios"),
                                      QStringLiteral("localhost"), QStringLiteral("aaaa0000bbbb1111")));
        // Signing in again brings the list with both (once the first sign-in's pairing is over).
        QVERIFY(h.waitForCatalogue());
        QVERIFY(succeeds(auth.signOut()));
        QVERIFY(test::ok(auth.login(email, QString::fromLatin1(kPassword))));
        QTRY_COMPARE(auth.devices().size(), 2);
        h.app().router().go(Route::account);
        auto *screen = shownScreen<AccountScreen>(h);
        QVERIFY(screen);
        QCOMPARE(screen->accountIdField()->text(), auth.account()->anonId);
        QCOMPARE(screen->emailLabel()->text(), email);
        QTest::mouseClick(screen->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), auth.account()->anonId);

        DeviceListModel *model = screen->deviceModel();
        QCOMPARE(model->rowCount(), 2);
        QString other;
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = model->index(row);
            const bool own = index.data(DeviceListModel::isThisDeviceRole).toBool();
            const QString id = index.data(DeviceListModel::idRole).toString();
            // This installation's row says so and cannot be unpaired from here.
            QCOMPARE(own, id == *auth.deviceId());
            // The unpair button is missing, not merely disabled, on this installation's row: the
            // lookup returns null exactly when the row is its own.
            QCOMPARE(screen->unpairButton(id) == nullptr, own);
            if (!own) {
                other = id;
                QCOMPARE(index.data().toString(), QStringLiteral("iPhone")); // "localhost" reads as the label
            }
        }
        // Guards the lines below, which would otherwise look up a button for an empty id.
        QVERIFY(!other.isEmpty());

        // Attached before the click so that no change is missed, and after the login so that
        // earlier fetches are not counted.
        QSignalSpy catalogue(&h.context().vpnConfig(), &CellBase::changed);
        QPushButton *unpair = screen->unpairButton(other);
        QCOMPARE(unpair->text(), english().unpairDevice());
        QFETCH(bool, answered);
        if (!answered) {
            // Nobody answers: the row stays and its button is usable again.
            h.stopBackend();
            QTest::mouseClick(unpair, Qt::LeftButton);
            // The button must be disabled as soon as the click returns, which keeps a second
            // request from being sent while the first is pending.
            QVERIFY(!screen->unpairButton(other)->isEnabled());
            // The wait is longer than the default because the request first has to fail before the
            // button comes back.
            QTRY_VERIFY_WITH_TIMEOUT(screen->unpairButton(other)->isEnabled(), 20000);
            QCOMPARE(model->rowCount(), 2);
            QCOMPARE(auth.devices().size(), 2);
            return;
        }
        QTest::mouseClick(unpair, Qt::LeftButton);
        QTRY_COMPARE(model->rowCount(), 1);
        QVERIFY(model->index(0).data(DeviceListModel::isThisDeviceRole).toBool());
        QCOMPARE(auth.devices().size(), 1);
        QTRY_VERIFY(!catalogue.isEmpty()); // the catalogue is fetched again
    }

    void passwordDialogChecksAndChanges()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        QVERIFY(h.signUp(QStringLiteral("dialog@zarn.test")));
        h.app().router().go(Route::account);
        auto *screen = shownScreen<AccountScreen>(h);
        QVERIFY(screen);
        OverlayLayer &overlay = h.app().overlay();
        const L &l = english();

        // Opens the dialog as a user would, by clicking the row. A row of height zero cannot be
        // hit, hence the wait. The result is null when the page never gets laid out or the top
        // panel is of another type.
        const auto open = [&]() -> AlertDialog * {
            // The page is laid out on its first turn of the event loop.
            if (!QTest::qWaitFor([&] { return screen->changePasswordRow()->height() > 0; }))
                return nullptr;
            QTest::mouseClick(screen->changePasswordRow(), Qt::LeftButton);
            return qobject_cast<AlertDialog *>(overlay.topPanel());
        };
        // QVERIFY inside a lambda returns from the lambda alone: a failure is recorded, but the
        // calling test goes on.
        const auto save = [&](AlertDialog *dialog) {
            QPushButton *button = test::buttonLabelled(dialog, l.saveNewPassword());
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        };
        // Relies on the order in which the dialog creates its fields: current password, new
        // password, confirmation. Each must also hide what is typed.
        const auto fill = [](AlertDialog *dialog, const QString &current, const QString &next, const QString &confirm) {
            const auto fields = dialog->findChildren<TextField *>();
            fields.at(0)->setText(current);
            fields.at(1)->setText(next);
            fields.at(2)->setText(confirm);
            for (TextField *field : fields)
                QCOMPARE(field->edit()->echoMode(), QLineEdit::Password);
        };
        const auto errorLine = [](AlertDialog *dialog) {
            return dialog->findChild<QLabel *>(QStringLiteral("PasswordDialogError"));
        };

        AlertDialog *dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), l.changePassword());
        // A confirmation that differs goes nowhere: a wrong current password would otherwise come
        // back as its own error.
        fill(dialog, QStringLiteral("not-the-password"), QStringLiteral("password-2"), QStringLiteral("password-3"));
        save(dialog);
        QCOMPARE(errorLine(dialog)->text(), l.passwordMismatch());
        QVERIFY(errorLine(dialog)->isVisible());
        // Gives an answer from the backend time to arrive. Had a request been sent despite the
        // mismatch, the wrong-password error would by now have replaced the text.
        QTest::qWait(200);
        QCOMPARE(errorLine(dialog)->text(), l.passwordMismatch());

        // Now the two new passwords agree, so the request goes out and the backend's refusal shows
        // in the dialog, which stays open for another try.
        fill(dialog, QStringLiteral("not-the-password"), QStringLiteral("password-2"), QStringLiteral("password-2"));
        save(dialog);
        QTRY_COMPARE(errorLine(dialog)->text(), l.wrongCurrentPassword());
        QVERIFY(overlay.hasOpenPanel());

        fill(dialog, QString::fromLatin1(kPassword), QStringLiteral("password-2"), QStringLiteral("password-2"));
        save(dialog);
        QTRY_VERIFY(!overlay.hasOpenPanel());
        QVERIFY(h.waitForCatalogue());
        QVERIFY(succeeds(auth.signOut()));
        // Logging in with the new password proves that the change reached the backend. The login
        // name is the part of the address before the @.
        QVERIFY(test::ok(auth.login(QStringLiteral("dialog"), QStringLiteral("password-2"))));

        // Cancel closes without a word to the backend; the fields go with the dialog.
        h.app().router().go(Route::account);
        // The earlier page went away with the sign-out, so the pointer is fetched again. The open
        // lambda captured it by reference and therefore clicks the row of the new page.
        screen = shownScreen<AccountScreen>(h);
        dialog = open();
        QVERIFY(dialog);
        // A QPointer turns null when its object is destroyed, which lets the test observe that the
        // typed passwords do not outlive the dialog.
        QPointer<TextField> field = dialog->findChildren<TextField *>().front();
        QPushButton *cancel = test::buttonLabelled(dialog, l.cancel());
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY(!overlay.hasOpenPanel());
        QTRY_VERIFY(!field);
    }

    void supportOpensTheContactPageAndSignOutLeaves()
    {
        // Declared before the harness and so destroyed after it: the handler stays registered for
        // as long as the application could open an address.
        UrlSink sink;
        FrameHarness h;
        QVERIFY(test::startShown(h));
        QVERIFY(h.signUp(QStringLiteral("support@zarn.test")));
        // The language is changed before the page is opened. It decides both the row's title and
        // the "ru" part of the contact address.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("ru"))));
        h.app().router().go(Route::account);
        auto *screen = shownScreen<AccountScreen>(h);
        QVERIFY(screen);
        QCOMPARE(screen->supportRow()->title(), lookupL(QStringLiteral("ru")).support());
        QTRY_VERIFY(screen->supportRow()->height() > 0);
        QTest::mouseClick(screen->supportRow(), Qt::LeftButton);
        QTRY_COMPARE(sink.opened, QList<QUrl>({QUrl(QStringLiteral("https://site.zarn.test/ru/contact/"))}));

        QTest::mouseClick(screen->signOutButton(), Qt::LeftButton);
        // Signing out has to be visible in two places: the router leaves for the sign-in page and
        // the controller's step returns to signedOut.
        QTRY_COMPARE(h.app().router().location(), QStringLiteral("/signin"));
        QCOMPARE(h.context().auth().step(), AuthStep::signedOut);
    }
};

} // namespace
} // namespace zarn

// Provides main with a Qt application, which the widgets and the clipboard need. The moc output is
// included below because the Q_OBJECT classes are defined in this source and not in a header.
QTEST_MAIN(zarn::AccountScreenTest)
#include "account_screen_test.moc"
