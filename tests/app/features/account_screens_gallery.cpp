// account_screens_gallery OUTDIR: the sign-in, account and settings screens as a user meets them,
// written to PNG files for review by eye: every form, dialog and sheet, in both themes, English and
// Chinese, wide and narrow. Fails when a picture is blank or cannot be written.
#include "gallery_shots.h"
#include "screens_support.h"

#include "app/core/state/app_context.h"
#include "app/features/account/account_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/signin/auth_scaffold.h"
#include "app/features/signin/auth_views.h"
#include "app/widgets/forms/icon_button.h"
#include "app/features/signin/password_screens.h"
#include "app/features/signin/sign_in_email_screen.h"
#include "app/features/signin/verify_code_screen.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/widgets/forms/drop_down.h"
#include "app/widgets/forms/list_row.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

using namespace std::chrono_literals;

namespace zarn {
namespace {

using test::FrameHarness;

// The password of the account that signUp makes. Pairing the other devices and logging in again
// both depend on it.
constexpr char kPassword[] = "password-1";

void closePanels(FrameHarness &h)
{
    // Rejects panels from the top down, since one may lie over another, and then lets the event
    // loop run for up to two seconds until the overlay reports none open. Without that wait a
    // closing panel could show in the next picture.
    while (OverlayPanel *panel = h.app().overlay().topPanel())
        panel->finish(OverlayPanel::kRejected);
    (void)QTest::qWaitFor([&] { return !h.app().overlay().hasOpenPanel(); }, 2000);
}

// The transient message goes at once, so it does not linger into the next picture.
void clearMessage(FrameHarness &h)
{
    // An empty message replaces the current one and expires after a millisecond; the short wait
    // lets its timer fire.
    h.app().overlay().showMessage(QString(), 1ms);
    QTest::qWait(20);
}

void scrollToEnd(QWidget *screen)
{
    // Takes the first scroll area found inside the screen and does nothing when there is none.
    if (auto *scroll = screen->findChild<QScrollArea *>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

// Scrolls so that `row` sits near the top, under its section's heading.
void scrollTo(QWidget *screen, QWidget *row)
{
    // The position is measured within the scrolled content, so it does not depend on how far the
    // page is scrolled already. The 64 pixels leave room for the heading: a row at 500 scrolls to
    // 436, and one at 40 gives -24, which the scroll bar limits to its minimum.
    if (auto *scroll = screen->findChild<QScrollArea *>())
        scroll->verticalScrollBar()->setValue(row->mapTo(scroll->widget(), QPoint(0, 0)).y() - 64);
}

// Returns 0 when the pictures succeeded and 1 otherwise. A step that the later pictures depend on
// ends the run at once, while a failed picture is counted and the run goes on, so one bad image
// does not hide the others.
int run(const QString &outDir)
{
    QDir out(outDir);
    out.mkpath(QStringLiteral("."));
    test::GalleryShots shots(out, std::chrono::milliseconds(260));

    // The backend offers a newer build, so the update dialog can be pictured.
    BackendProcess backend;
    QTemporaryDir dir;
    QString error;
    // The low PBKDF2 iteration count keeps password hashing short, as each pass makes an account,
    // resets its password and logs in again.
    if (!backend.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("backend.json")),
                        QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"), QStringLiteral("--latest-build"),
                        QStringLiteral("60"), QStringLiteral("--latest-version"), QStringLiteral("0.2.0")},
                       &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    FrameHarness h;
    // Must be set before start, so that the application talks to this backend from its first
    // request.
    h.apiBaseUrl = backend.baseUrl();
    if (!h.start(&error) || !test::waitForSplash(h)) {
        std::fprintf(stderr, "could not start: %s\n", qPrintable(error));
        return 1;
    }
    QWidget &window = h.container();
    window.show();
    AuthController &auth = h.context().auth();
    Router &router = h.app().router();

    // One account with three devices: this one, a Mac and a phone.
    const QString email = QStringLiteral("gallery@zarn.test");
    // The order matters, and || stops at the first failure: the other devices can be paired only
    // once the account exists.
    if (!h.signUp(email) ||
        !test::pairOtherDevice(backend.baseUrl(), email, QString::fromLatin1(kPassword), QStringLiteral("macos"),
                               QStringLiteral("Studio MacBook"), QStringLiteral("1111aaaa2222bbbb")) ||
        !test::pairOtherDevice(backend.baseUrl(), email, QString::fromLatin1(kPassword), QStringLiteral("android"),
                               QStringLiteral("Pixel 8"), QStringLiteral("3333cccc4444dddd"))) {
        std::fputs("could not make the account\n", stderr);
        return 1;
    }
    (void)h.waitForCatalogue();
    (void)runTask(auth.signOut());

    SettingsController &settings = h.context().settings();
    // The names in these two tables end up in the file names, so changing one renames the
    // pictures.
    const struct {
        ThemeMode mode;
        const char *name;
    } themes[] = {{ThemeMode::dark, "dark"}, {ThemeMode::light, "light"}};
    const struct {
        QSize size;
        const char *name;
    } layouts[] = {{QSize(1040, 720), "wide"}, {QSize(520, 760), "narrow"}};

    // Two themes, two languages and two layouts make eight passes over one running application. A
    // pass expects to begin signed out on the sign-in screen, and so it signs out at its end.
    // Anything else it changes must be put back as well.
    for (const auto &theme : themes) {
        for (const char *language : {"en", "zh"}) {
            (void)runTask(settings.setThemeMode(theme.mode));
            (void)runTask(settings.setLocale(QString::fromLatin1(language)));
            QTest::qWait(400); // the theme's cross-fade is over before the first picture
            // Looked up after the language has been set, because the dialog's save button is found
            // by its translated label further down.
            const L &l = h.app().language().catalogue();
            for (const auto &layout : layouts) {
                window.resize(layout.size);
                // Gives tags such as "wide_dark_en", so the first picture is named
                // "signin_wide_dark_en" and no pass overwrites another's pictures.
                const QString tag = QStringLiteral("%1_%2_%3").arg(layout.name, theme.name, language);
                const auto shot = [&](const QString &name) { shots.save(window, name + QLatin1Char('_') + tag); };

                auto *signIn = test::shownScreen<SignInEmailScreen>(h);
                if (!signIn)
                    return 1;
                shot(QStringLiteral("signin"));
                signIn->primaryButton()->click(); // nothing typed: the input check
                shot(QStringLiteral("signin_error"));
                // The right tab holds the form for a new account. The left one is chosen again
                // afterwards, because the ID form is reached from there.
                signIn->tabs()->rightTab()->click();
                test::typeInto(signIn->emailField(), QStringLiteral("new.person@zarn.test"));
                shot(QStringLiteral("signin_create"));
                signIn->tabs()->leftTab()->click();
                signIn->idButton()->click();
                shot(QStringLiteral("signin_id"));
                // Leaves the ID form and returns to the one with the identifier and password
                // fields, which are filled next.
                signIn->scaffold()->backButton()->click();
                test::typeInto(signIn->identifierField(), email);
                test::typeInto(signIn->passwordField(), QStringLiteral("secret"));
                // Reveals the password, so the picture shows plain text where the field would
                // otherwise show dots.
                signIn->passwordField()->revealButton()->click();
                shot(QStringLiteral("signin_filled"));
                signIn->forgotButton()->click();
                shot(QStringLiteral("signin_forgot"));

                // The code screen of a sign-up, then the credentials.
                const QString newcomer = QStringLiteral("newcomer.%1.%2.%3@zarn.test").arg(theme.name, language, layout.name);
                if (!test::ok(auth.requestCode(newcomer)))
                    return 1;
                shot(QStringLiteral("verify"));
                // Typing the code fills the screen for its picture. The call to verifyCode below
                // is what the flow relies on to reach the credentials.
                if (auto *verify = test::shownScreen<VerifyCodeScreen>(h))
                    test::typeInto(verify->codeField(), *auth.devCode());
                shot(QStringLiteral("verify_typed"));
                if (!test::ok(auth.verifyCode(*auth.devCode())))
                    return 1;
                auto *setup = test::shownScreen<SetCredentialsScreen>(h);
                if (!setup)
                    return 1;
                shot(QStringLiteral("setup"));
                // Pressing the finish button with this short name and no password makes the form
                // show its input error.
                test::typeInto(setup->usernameField(), QStringLiteral("al"));
                setup->finishButton()->click();
                shot(QStringLiteral("setup_error"));
                const QString name = QStringLiteral("new_%1_%2_%3").arg(theme.name, language, layout.name);
                // The account is completed through the controller with valid values instead of
                // through the form. The user name, such as new_dark_en_wide, differs in each pass
                // for the same reason as the address.
                if (!test::ok(auth.setCredentials(name, QString::fromLatin1(kPassword))) || !h.waitForCatalogue())
                    return 1;
                (void)runTask(auth.signOut());

                // The reset flow (of the new account: codes per address are limited to a few a
                // minute): the code screen's reset title, then the new password.
                if (!test::ok(auth.requestReset(newcomer)))
                    return 1;
                shot(QStringLiteral("verify_reset"));
                if (!test::ok(auth.verifyCode(*auth.devCode())))
                    return 1;
                auto *reset = test::shownScreen<ResetPasswordScreen>(h);
                if (!reset)
                    return 1;
                // The short password is there to bring up the form's error. The reset itself is
                // then completed through the controller, which also signs the account in.
                test::typeInto(reset->passwordField(), QStringLiteral("short"));
                reset->saveButton()->click();
                shot(QStringLiteral("reset_password"));
                if (!test::ok(auth.completeReset(QString::fromLatin1(kPassword))) || !h.waitForCatalogue())
                    return 1;
                (void)runTask(auth.signOut());
                // Switches from the newcomer to the account with three devices, so that the device
                // list on the account screen has more than one row.
                if (!test::ok(auth.login(email, QString::fromLatin1(kPassword))))
                    return 1;

                // Signed in: the account screen and its dialog.
                router.go(Route::account);
                auto *account = test::shownScreen<AccountScreen>(h);
                if (!account)
                    return 1;
                shot(QStringLiteral("account"));
                // Copying brings up the transient message that this picture is about; it is
                // cleared before the dialog opens.
                account->copyAccountId();
                shot(QStringLiteral("account_copied"));
                clearMessage(h);
                account->changePassword();
                if (auto *dialog = h.app().overlay().topPanel()) {
                    const auto fields = dialog->findChildren<TextField *>();
                    // The two new passwords differ on purpose. Saving then shows the mismatch
                    // error inside the dialog, without a request to wait for.
                    test::typeInto(fields.at(0), QStringLiteral("old-password"));
                    test::typeInto(fields.at(1), QStringLiteral("new-password-1"));
                    test::typeInto(fields.at(2), QStringLiteral("new-password-2"));
                    if (QPushButton *save = test::buttonLabelled(dialog, l.saveNewPassword()))
                        save->click();
                }
                shot(QStringLiteral("account_password_dialog"));
                closePanels(h);

                // The settings screen, its sheet, its menu and the update dialog.
                router.go(Route::settings);
                auto *screen = test::shownScreen<SettingsScreen>(h);
                if (!screen)
                    return 1;
                shot(QStringLiteral("settings"));
                scrollToEnd(screen);
                shot(QStringLiteral("settings_end"));
                screen->chooseSpeed();
                shot(QStringLiteral("settings_speed_sheet"));
                closePanels(h);
                // The check runs in the background, so the picture waits up to five seconds for
                // the dialog. If none appears, the screen is still pictured as it is.
                screen->checkForUpdate();
                (void)QTest::qWaitFor([&] { return h.app().overlay().hasOpenPanel(); }, 5000);
                shot(QStringLiteral("settings_update_dialog"));
                closePanels(h);
                (void)QTest::qWaitFor([&] { return !screen->isChecking(); }, 5000);
                // Cleared after the check has ended, so that a message shown at its end cannot
                // reach the next pictures.
                clearMessage(h);
                // The App section, and the same where the desktop has no tray.
                scrollTo(screen, screen->launchAtLoginSwitch()->parentWidget());
                shot(QStringLiteral("settings_app"));
                // The settings screen is left and opened again after this change so that it is
                // built without a tray. The old pointer must not be used afterwards, which is why
                // the screen is looked up anew.
                h.tray.available = false;
                router.go(Route::account);
                router.go(Route::settings);
                screen = test::shownScreen<SettingsScreen>(h);
                if (!screen)
                    return 1;
                QTest::qWait(50); // laid out on its first turn of the event loop
                scrollTo(screen, screen->launchAtLoginSwitch()->parentWidget());
                shot(QStringLiteral("settings_app_no_tray"));
                // The harness serves the remaining passes too, so the tray has to be available
                // again for their ordinary settings pictures.
                h.tray.available = true;
                // The menu is drawn apart from the window and does not depend on its width, so one
                // picture per theme and language is enough. The wide pass takes it.
                if (layout.size.width() > 900) {
                    std::unique_ptr<QMenu> menu(screen->languageDropDown()->buildMenu());
                    // The menu is never shown, so the styling and sizing that showing would bring
                    // are done by hand before it is grabbed. The unique_ptr deletes it after the
                    // picture.
                    menu->ensurePolished();
                    menu->resize(menu->sizeHint());
                    shots.write(menu->grab().toImage(), QStringLiteral("settings_language_menu_") + tag);
                }
                (void)runTask(auth.signOut());
            }
        }
    }
    // Turns the failures counted over the passes into the exit status.
    return shots.failures == 0 ? 0 : 1;
}

} // namespace
} // namespace zarn

// The shared gallery entry point handles the command line and calls run with the output directory.
int main(int argc, char **argv)
{
    return zarn::test::galleryMain(argc, argv, "account_screens_gallery", zarn::run);
}
