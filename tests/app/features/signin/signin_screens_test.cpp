// The sign-in screens as a user meets them: typed into and tapped, over the real state and the
// local backend (or a scripted one where the backend must misbehave or hold its answer).
#include "screens_support.h"

#include "app/core/state/app_context.h"
#include "app/features/signin/auth_error_text.h"
#include "app/features/signin/auth_scaffold.h"
#include "app/features/signin/auth_views.h"
#include "app/features/signin/password_screens.h"
#include "app/features/signin/sign_in_email_screen.h"
#include "app/features/signin/verify_code_screen.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/router.h"
#include "app/widgets/forms/icon_button.h"
#include "app/widgets/overlay/overlay_layer.h"

#include "drawn_ink.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace zarn {
namespace {

using test::FrameHarness;
using test::shownScreen;
using test::typeInto;

// Ten characters, so it passes the length check that turns down the seven-character passwords in
// inputChecksSendNothing. The reset at the end of everySignInPathEndsOnHome replaces it with
// another password for that account.
constexpr char kPassword[] = "password-1";

// Expected texts are taken from the language table instead of being spelled out, so rewording a
// message does not break a comparison. The comparisons with screen text hold while the app itself
// runs in English; the tests that switch to "zh" look up that table instead.
const L &english()
{
    return lookupL(QStringLiteral("en"));
}

// Signs out once the sign-in's own follow-up (pairing, then the catalogue) is over: a sign-out while
// it runs races it, and its late answer can end the sign-in flow that follows.
bool signOutWhenSettled(FrameHarness &h)
{
    // The && matters: if the catalogue never settles, no sign-out is attempted and the result is
    // false, so the caller's QVERIFY stops the test there.
    return h.waitForCatalogue() && succeeds(h.context().auth().signOut());
}

// Types the code the backend handed out and taps Continue.
void enterCode(FrameHarness &h)
{
    // A failed QVERIFY in here leaves this helper and not the test that called it; the failure is
    // still recorded. The tap only starts the request, so callers wait for the next location with
    // QTRY_COMPARE. devCode() is an optional and is checked before it is dereferenced.
    auto *verify = shownScreen<VerifyCodeScreen>(h);
    QVERIFY(verify);
    QVERIFY(h.context().auth().devCode());
    typeInto(verify->codeField(), *h.context().auth().devCode());
    QTest::mouseClick(verify->continueButton(), Qt::LeftButton);
}

// There are no fields, so slots hand nothing to each other through this object: one that needs the
// app builds its own FrameHarness on the stack. Where a test brings its own backend, that is
// declared before the harness, so it is destroyed after the harness that talks to it.
class SigninScreensTest : public QObject {
    Q_OBJECT

private slots:
    void errorTextsFollowTheirCodes_data()
    {
        // In the rows below a null QString() stands for "not sent". Where the backend did send
        // words, a row expecting one of the app's own texts shows that the code wins: "network"
        // with "Locked for 14 minutes." must still read as networkError(), while "locked" with the
        // same words must repeat them.
        const L &l = english();
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        const QString said = QStringLiteral("Locked for 14 minutes.");
        QTest::newRow("bad credentials") << "bad_credentials" << said << l.wrongPassword();
        QTest::newRow("bad password") << "bad_password" << said << l.wrongCurrentPassword();
        QTest::newRow("bad code") << "bad_code" << said << l.wrongCode();
        QTest::newRow("locked says how long") << "locked" << said << said;
        QTest::newRow("locked without words") << "locked" << QString() << l.accountLocked();
        QTest::newRow("rate limited without words") << "rate_limited" << QString() << l.tooManyAttempts();
        QTest::newRow("network never the backend's words") << "network" << said << l.networkError();
        QTest::newRow("unknown id") << "unknown_id" << said << l.fillAccountId();
        QTest::newRow("invalid input without words") << "invalid_input" << QString() << l.fillAllFields();
        QTest::newRow("weak password says why") << "weak_password" << said << said;
        QTest::newRow("weak password without words") << "weak_password" << QString() << l.passwordTooShort();
        QTest::newRow("other code with words") << "username_taken" << said << said;
        QTest::newRow("no code, no words") << QString() << QString() << l.signInFailed();
    }

    void errorTextsFollowTheirCodes()
    {
        // Runs once for each row of the _data slot, calling the mapping directly with no screen or
        // backend behind it.
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, text);
        // isNull() and not isEmpty(): QString() becomes nullopt, while an empty but non-null
        // string would stay a present, empty message. The empty message is met in
        // backendFailuresShowTheirText, where the backend sends "message":"".
        const auto opt = [](const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); };
        QCOMPARE(localizedAuthError(english(), opt(code), opt(message)), text);
    }

    // One account is carried through all the routes in turn, so the order of the sections matters:
    // registering creates it, the next three routes sign into it, and the reset comes last because
    // it changes the password that the username route types.
    void everySignInPathEndsOnHome()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        Router &router = h.app().router();
        const QString email = QStringLiteral("paths@zarn.test");

        // Register: the e-mail code, then a username and password.
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);
        QTest::mouseClick(signIn->tabs()->rightTab(), Qt::LeftButton);
        QVERIFY(signIn->isCreating());
        // The address is typed with two leading spaces and must arrive in pendingEmail() without
        // them, which shows that it is trimmed on the way to the controller.
        typeInto(signIn->emailField(), QStringLiteral("  ") + email);
        QTest::keyClick(signIn->emailField()->edit(), Qt::Key_Return); // Enter sends the code
        QTRY_COMPARE(router.location(), QStringLiteral("/verify"));
        QCOMPARE(auth.pendingEmail(), email);
        // A wrong code: said on the screen, which stays, and Continue can be pressed again.
        {
            auto *verify = shownScreen<VerifyCodeScreen>(h);
            QVERIFY(verify && auth.devCode());
            QString wrong = *auth.devCode();
            // Changes the first digit so that the code is certainly wrong but still made of
            // digits: 123456 becomes 223456, and 923456 becomes 023456. A letter would not do,
            // because the field drops it.
            wrong[0] = wrong[0] == QLatin1Char('9') ? QLatin1Char('0') : QChar(wrong[0].unicode() + 1);
            typeInto(verify->codeField(), wrong);
            QTest::mouseClick(verify->continueButton(), Qt::LeftButton);
            QTRY_COMPARE(verify->errorBanner()->message(), english().wrongCode());
            QTRY_VERIFY(!verify->isBusy() && verify->continueButton()->isEnabled());
            QCOMPARE(router.location(), QStringLiteral("/verify"));
        }
        // The code handed out earlier must still be accepted after one wrong attempt; no new one
        // is requested in between.
        enterCode(h);
        QTRY_COMPARE(router.location(), QStringLiteral("/setup"));
        auto *setup = shownScreen<SetCredentialsScreen>(h);
        QVERIFY(setup);
        typeInto(setup->usernameField(), QStringLiteral("paths"));
        typeInto(setup->passwordField(), QString::fromLatin1(kPassword));
        typeInto(setup->confirmField(), QString::fromLatin1(kPassword));
        // Enter in the last field stands in for the Finish button, so this route covers the
        // keyboard way of submitting the form.
        QTest::keyClick(setup->confirmField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(router.location(), QStringLiteral("/home"));
        // Copied now because signing out clears the account; the route that signs in by account ID
        // needs it later.
        const QString accountId = auth.account()->anonId;
        QVERIFY(accountId.startsWith(QStringLiteral("ZARN-")));
        QVERIFY(signOutWhenSettled(h));

        // An e-mail code for an account that exists signs straight in.
        signIn = shownScreen<SignInEmailScreen>(h);
        // The page is looked up again after each sign-out, since the router has been through other
        // pages in the meantime and the earlier pointer must not be relied on.
        QVERIFY(signIn);
        QTest::mouseClick(signIn->emailCodeButton(), Qt::LeftButton);
        typeInto(signIn->emailField(), email);
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(router.location(), QStringLiteral("/verify"));
        enterCode(h);
        // The same code screen leads to /setup for a new address and to /home for a known one, so
        // arriving here shows that the account was recognised.
        QTRY_COMPARE(router.location(), QStringLiteral("/home"));
        QVERIFY(signOutWhenSettled(h));

        // Username and password; Enter in the identifier moves on to the password.
        signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);
        typeInto(signIn->identifierField(), QStringLiteral("paths"));
        QTest::keyClick(signIn->identifierField()->edit(), Qt::Key_Return);
        // Checked without waiting, so the focus has to move while the key press is handled. The
        // location check after it makes sure that Enter did not leave the page with the password
        // still empty.
        QVERIFY(signIn->passwordField()->edit()->hasFocus());
        QCOMPARE(router.location(), QStringLiteral("/signin"));
        QTest::keyClicks(signIn->passwordField()->edit(), QString::fromLatin1(kPassword));
        QTest::keyClick(signIn->passwordField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(router.location(), QStringLiteral("/home"));
        QTRY_VERIFY(auth.deviceId()); // signing in pairs this installation (after home is up)
        QVERIFY(signOutWhenSettled(h));

        // The account ID alone.
        signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);
        QTest::mouseClick(signIn->idButton(), Qt::LeftButton);
        QVERIFY(signIn->isIdOnly());
        QVERIFY(!signIn->passwordField()->isVisible());
        // The ID is typed in lower case and the account that comes back must carry it in its
        // original form, so the lookup may not depend on case.
        typeInto(signIn->identifierField(), accountId.toLower());
        QTest::keyClick(signIn->identifierField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(router.location(), QStringLiteral("/home"));
        QCOMPARE(auth.account()->anonId, accountId);
        QVERIFY(signOutWhenSettled(h));

        // A reset: "Forgot password?" carries an e-mail identifier over, trimmed.
        signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);
        typeInto(signIn->identifierField(), QStringLiteral(" ") + email + QStringLiteral(" "));
        QTest::mouseClick(signIn->forgotButton(), Qt::LeftButton);
        QVERIFY(signIn->isForgot());
        QCOMPARE(signIn->emailField()->text(), email);
        QCOMPARE(signIn->primaryButton()->text(), english().sendResetCode());
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QTRY_COMPARE(router.location(), QStringLiteral("/verify"));
        // Sign-in codes and reset codes share this screen, and the title is what tells the user
        // which of the two is under way.
        QCOMPARE(shownScreen<VerifyCodeScreen>(h)->scaffold()->titleLabel()->text(), english().resetVerifyTitle());
        enterCode(h);
        QTRY_COMPARE(router.location(), QStringLiteral("/reset-password"));
        auto *reset = shownScreen<ResetPasswordScreen>(h);
        QVERIFY(reset);
        typeInto(reset->passwordField(), QStringLiteral("password-2"));
        typeInto(reset->confirmField(), QStringLiteral("password-2"));
        QTest::keyClick(reset->confirmField()->edit(), Qt::Key_Return);
        QTRY_COMPARE(router.location(), QStringLiteral("/home"));
        QVERIFY(signOutWhenSettled(h));
        // Logs in through the controller to prove that the reset really stored the new password;
        // reaching /home above shows only that the reset opened a session.
        QVERIFY(test::ok(auth.login(QStringLiteral("paths"), QStringLiteral("password-2"))));
    }

    void inputChecksSendNothing()
    {
        // This backend fails whatever reaches it; its real use is to record requests, so that an
        // empty requests() shows that the screens stopped the input themselves.
        RawHttpServer backend([](QTcpSocket *socket, const QByteArray &) {
            RawHttpServer::writeAndClose(socket, test::jsonAnswer("500 Internal Server Error", "{}"));
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        const L &l = english();
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);

        // Neither an identifier of spaces nor an empty password goes out.
        typeInto(signIn->identifierField(), QStringLiteral("   "));
        typeInto(signIn->passwordField(), QStringLiteral("whatever"));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QCOMPARE(signIn->errorBanner()->message(), l.fillAllFields());
        // The second half of the pair: a good identifier with an empty password. Both halves
        // expect the same text, because the form does not say which of the two fields is missing.
        signIn->identifierField()->setText(QStringLiteral("someone"));
        signIn->passwordField()->setText(QString());
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QCOMPARE(signIn->errorBanner()->message(), l.fillAllFields());
        // The ID form has its own words.
        QTest::mouseClick(signIn->idButton(), Qt::LeftButton);
        QVERIFY(signIn->errorBanner()->message().isEmpty()); // switching forms clears the error
        signIn->identifierField()->setText(QStringLiteral("  "));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QCOMPARE(signIn->errorBanner()->message(), l.fillAccountId());
        // Back closes the ID form but stays on the page: the same signIn object and its tabs are
        // used again straight away.
        QTest::mouseClick(signIn->scaffold()->backButton(), Qt::LeftButton);
        // An address without a dot after the "@".
        QTest::mouseClick(signIn->tabs()->rightTab(), Qt::LeftButton);
        typeInto(signIn->emailField(), QStringLiteral("someone@zarn"));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QCOMPARE(signIn->errorBanner()->message(), l.invalidEmail());
        QVERIFY(backend.requests().isEmpty());

        // The credentials screen checks in order and stops at the first failure.
        SetCredentialsScreen setup(h.app().services());
        // Each row names the one field expected to complain. " al " has four characters but counts
        // as two once trimmed. The second row is wrong twice, seven characters and a different
        // confirmation, and must report the length, so the length is checked before the match. A
        // mismatch is reported on the password field.
        const struct {
            const char *username, *password, *confirm;
            QString usernameError, passwordError;
        } cases[] = {
            {" al ", "password-1", "password-1", l.usernameTooShort(), QString()},
            {"alice", "passwd7", "other", QString(), l.passwordTooShort()},
            // Characters, not UTF-16 units: two emoji are two characters (four units), seven
            // characters outside the basic plane are seven (fourteen units).
            {"😀😀", "password-1", "password-1", l.usernameTooShort(), QString()},
            {"alice", "𠀀𠀁𠀂𠀃𠀄𠀅𠀆", "𠀀𠀁𠀂𠀃𠀄𠀅𠀆", QString(), l.passwordTooShort()},
            {"alice", "password-1", "password-2", QString(), l.passwordMismatch()},
        };
        for (const auto &c : cases) {
            setup.usernameField()->setText(QString::fromUtf8(c.username));
            setup.passwordField()->setText(QString::fromUtf8(c.password));
            setup.confirmField()->setText(QString::fromUtf8(c.confirm));
            setup.finish();
            // value_or turns "no error" into a null string, which equals the table's QString().
            // Both fields are compared in each round, so a leftover also fails: row one puts an
            // error on the username, and row two expects that field to be clean again.
            QCOMPARE(setup.usernameField()->error().value_or(QString()), c.usernameError);
            QCOMPARE(setup.passwordField()->error().value_or(QString()), c.passwordError);
            // finish() runs the checks at once, so a screen that is busy here would have let the
            // input through and begun a request.
            QVERIFY(!setup.isBusy());
        }
        ResetPasswordScreen reset(h.app().services());
        reset.passwordField()->setText(QStringLiteral("short"));
        reset.confirmField()->setText(QStringLiteral("short"));
        reset.save();
        QCOMPARE(reset.errorBanner()->message(), l.passwordTooShort());
        // Seven emoji are fourteen UTF-16 units, so a check on QString::size() would wrongly
        // accept them.
        reset.passwordField()->setText(QStringLiteral("🔑🔑🔑🔑🔑🔑🔑"));
        reset.confirmField()->setText(QStringLiteral("🔑🔑🔑🔑🔑🔑🔑"));
        reset.save();
        QCOMPARE(reset.errorBanner()->message(), l.passwordTooShort());
        // Only the password changes; the confirmation still holds the seven emoji. The length now
        // passes and the mismatch becomes the next thing to report.
        reset.passwordField()->setText(QStringLiteral("long-enough"));
        reset.save();
        QCOMPARE(reset.errorBanner()->message(), l.passwordMismatch());
        QVERIFY(backend.requests().isEmpty());

        // A password of one space passes the check and goes out as typed.
        QTest::mouseClick(signIn->tabs()->leftTab(), Qt::LeftButton);
        signIn->identifierField()->setText(QStringLiteral("someone"));
        signIn->passwordField()->setText(QStringLiteral(" "));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        // Exactly one request is expected over the whole test. front() is the first one received,
        // so a request that slipped past an earlier check would be taken here and fail on its
        // body.
        QTRY_COMPARE(backend.requests().size(), 1);
        const QByteArray request = backend.requests().front();
        QCOMPARE(test::requestLine(request), QByteArray("POST /v1/auth/login"));
        // Matches the raw JSON, with no blank after the colon, so it depends on the body being
        // written in compact form. The blank inside the quotes shows that passwords, unlike
        // identifiers and addresses, are not trimmed.
        QVERIFY(request.contains("\"password\":\" \""));
        QTRY_VERIFY(!signIn->isBusy());
        QVERIFY(signIn->primaryButton()->isEnabled()); // enabled again after a failure
    }

    void backendFailuresShowTheirText()
    {
        // Each address gets its own refusal.
        RawHttpServer backend([](QTcpSocket *socket, const QByteArray &request) {
            // The request is told apart by the identifier in its bytes. All three answers carry
            // the status 423, even the one with bad_credentials, so the text on the screen has to
            // follow the code in the body and not the HTTP status.
            QByteArray body;
            if (request.contains("locked@"))
                body = R"({"error":{"code":"locked","message":"Locked for 14 minutes."}})";
            else if (request.contains("quiet@"))
                body = R"({"error":{"code":"locked","message":""}})";
            else
                body = R"({"error":{"code":"bad_credentials","message":"wrong"}})";
            RawHttpServer::writeAndClose(socket, test::jsonAnswer("423 Locked", body));
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        const L &l = english();
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        const struct {
            const char *identifier;
            QString text;
        } cases[] = {{"locked@zarn.test", QStringLiteral("Locked for 14 minutes.")},
                     {"quiet@zarn.test", l.accountLocked()},
                     {"someone", l.wrongPassword()}};
        // The wait relies on neighbouring cases expecting different texts; with equal ones, the
        // banner left by the case before would satisfy QTRY_COMPARE before the new answer came.
        for (const auto &c : cases) {
            signIn->identifierField()->setText(QString::fromLatin1(c.identifier));
            signIn->passwordField()->setText(QStringLiteral("password-1"));
            QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
            QTRY_COMPARE(signIn->errorBanner()->message(), c.text);
            QVERIFY(signIn->errorBanner()->isVisible());
            // Not waited for, so the button has to be enabled again by the time the banner text is
            // seen to change.
            QVERIFY(signIn->primaryButton()->isEnabled());
        }
        QCOMPARE(h.app().router().location(), QStringLiteral("/signin"));
    }

    void anUnreachableBackendAlwaysReadsAsTheNetworkText()
    {
        FrameHarness h;
        h.apiBaseUrl = test::unreachableUrl();
        QVERIFY(test::startShown(h));
        // With another language chosen, a text taken from the socket error or from the English
        // table would fail the comparison below.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("zh"))));
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        QTest::mouseClick(signIn->tabs()->rightTab(), Qt::LeftButton);
        typeInto(signIn->emailField(), QStringLiteral("someone@zarn.test"));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        // The wait is longer than Qt Test's default of five seconds, since a connection attempt
        // can take a while to be given up.
        QTRY_COMPARE_WITH_TIMEOUT(signIn->errorBanner()->message(), lookupL(QStringLiteral("zh")).networkError(), 20000);
    }

    void resendWaitsOutItsCountdown()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        // The code is requested through the controller and no page is opened by hand; the router
        // follows the controller's step to the code screen by itself.
        QVERIFY(test::ok(auth.requestCode(QStringLiteral("resend@zarn.test"))));
        // The screen the router shows counts in real seconds.
        auto *shown = shownScreen<VerifyCodeScreen>(h);
        QVERIFY(shown);
        QVERIFY(shown->isCounting());
        // Compared at once and without a wait, because this screen's timer is real: a second later
        // the value would already be 59.
        QCOMPARE(shown->countdown(), 60);
        QVERIFY(!shown->resendButton()->isEnabled());

        // This one's clock is driven by hand: its timer would take a day per step.
        const L &l = english();
        VerifyCodeScreen screen(h.app().services(), 24h);
        QCOMPARE(screen.resendButton()->text(), l.resendIn(60));
        QVERIFY(!screen.resendButton()->isEnabled());
        // Called directly, because a click on the disabled button would never get as far as
        // resend() and would not exercise its own guard.
        screen.resend(); // ignored while counting
        // Starting from 60, these are 59 steps, down to 1. Resend must still be disabled with one
        // second left; the sixtieth step, after the loop, is the one that frees it.
        for (int left = 59; left >= 1; --left) {
            screen.advanceCountdown();
            QCOMPARE(screen.countdown(), left);
            QCOMPARE(screen.resendButton()->text(), l.resendIn(left));
            QVERIFY(!screen.resendButton()->isEnabled());
        }
        screen.advanceCountdown();
        QCOMPARE(screen.countdown(), 0);
        QVERIFY(!screen.isCounting());
        QCOMPARE(screen.resendButton()->text(), l.resendCode());
        QVERIFY(screen.resendButton()->isEnabled());

        // A copy taken before the tap, since the controller then replaces its code with the new
        // one.
        const QString firstCode = *auth.devCode();
        QTest::mouseClick(screen.resendButton(), Qt::LeftButton);
        // The countdown stays at 0 while the request runs and starts again at 60 once the code has
        // been sent, so this doubles as the wait for the answer that the plain checks below depend
        // on.
        QTRY_COMPARE(screen.countdown(), 60);
        QVERIFY(screen.isCounting());
        QVERIFY(!screen.resendButton()->isEnabled());
        QCOMPARE(h.app().overlay().currentMessage(), l.codeSent());
        QVERIFY(auth.devCode() && *auth.devCode() != firstCode);
        // A resend must leave the flow where it was, still waiting for a code.
        QCOMPARE(auth.step(), AuthStep::awaitingCode);
    }

    void undeliveredMailIsSaid()
    {
        BackendProcess backend;
        QTemporaryDir dir;
        QString error;
        // A backend in a process of its own, with its state file in a temporary directory. On
        // failure start() describes the reason in error, which the message then shows.
        QVERIFY2(backend.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("b.json")),
                                QStringLiteral("--mail-outage")},
                               &error),
                 qPrintable(error));
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        // An outage does not make the request fail: the result is ok, the flow moves on to the
        // code screen, and the missing mail is reported separately.
        QVERIFY(test::ok(auth.requestCode(QStringLiteral("outage@zarn.test"))));
        auto *shown = shownScreen<VerifyCodeScreen>(h);
        QVERIFY(shown);
        QVERIFY(shown->warningLabel()->isVisible());
        QCOMPARE(shown->warningLabel()->text(), english().emailNotDelivered());
        QVERIFY(shown->devCodeLabel()->isVisible()); // the demonstration code still comes
        QCOMPARE(shown->devCodeLabel()->text(), english().devCodeHint(*auth.devCode()));

        VerifyCodeScreen screen(h.app().services(), 24h);
        // Sixty steps take the countdown from 60 to 0, which is what enables Resend for the tap
        // below.
        for (int i = 0; i < 60; ++i)
            screen.advanceCountdown();
        QTest::mouseClick(screen.resendButton(), Qt::LeftButton);
        // The same text has two places: a screen that opens after an undelivered code shows it in
        // the warning label, while a Resend made on an open screen reports it in the error banner.
        // The countdown starts again in spite of the outage.
        QTRY_COMPARE(screen.errorBanner()->message(), english().emailNotDelivered());
        QCOMPARE(screen.countdown(), 60);
    }

    void codeFieldTakesSixDigitsOnly()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        VerifyCodeScreen screen(h.app().services(), 24h);
        screen.show();
        // The letters are dropped first and the rest is then cut to length: "12a3b45678" gives
        // 12345678, of which 123456 stays. Counting the letters towards the six would leave only
        // 1, 2, 3 and 4.
        typeInto(screen.codeField(), QStringLiteral("12a3b45678"));
        QCOMPARE(screen.codeField()->text(), QStringLiteral("123456"));
        // The field shows no label of its own, so its accessible name has to be set separately or
        // a screen reader would have nothing to announce.
        QVERIFY(screen.codeField()->label().isEmpty());
        QVERIFY(!screen.codeField()->edit()->accessibleName().isEmpty());
    }

    // The code's digits stand in cells of one width, so nothing shifts as it is typed; the caret,
    // the mouse, the clipboard and screen readers meet the text where it is drawn.
    void codeDigitsKeepTheirPlaces()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        VerifyCodeScreen screen(h.app().services(), 24h);
        screen.resize(420, 640);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // A widget has focus in Qt's sense only inside the active window, so without this wait the
        // hasFocus() check further down could fail.
        screen.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        QLineEdit *edit = screen.codeField()->edit();
        // The glyphs as drawn, and where the field says its caret stands (where an input method
        // would put its window) before each digit and after the last.
        struct Drawn {
            // Positions are x values inside the edit. Six digits give six runs of ink but seven
            // carets, the last one marking the end of the sixth cell.
            QList<test::InkRun> ink;
            QList<int> carets;
        };
        const auto draw = [&](const QString &code) {
            // Focus is dropped before the picture is taken, because a drawn caret would count as
            // ink and could join or add a run.
            edit->clearFocus();
            edit->setText(code);
            Drawn drawn;
            const QImage image = edit->grab().toImage();
            // The band leaves out 16 pixels at either side and the upper and lower thirds, keeping
            // the frame out of the count: in a field 48 pixels high it covers rows 16 to 31. The
            // background colour is sampled at its left edge, so no digit may be drawn there.
            const QRect band(16, edit->height() / 3, edit->width() - 32, edit->height() / 3);
            drawn.ink = test::inkRuns(image, band, image.pixelColor(16, edit->height() / 2));
            for (int i = 0; i <= code.size(); ++i) {
                edit->setCursorPosition(i);
                drawn.carets << edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
            }
            return drawn;
        };
        // In many fonts a 1 is narrower than a 0, so with ordinary text layout the two rows would
        // drift apart from digit to digit. Equal carets show that the cells ignore the width of
        // the glyph.
        const Drawn zeros = draw(QStringLiteral("000000"));
        const Drawn ones = draw(QStringLiteral("111111"));
        QCOMPARE(ones.carets, zeros.carets);
        // Six runs mean that no two digits touch, and the check also guards the indexing in the
        // loop below.
        QCOMPARE(zeros.ink.size(), 6);
        QCOMPARE(ones.ink.size(), 6);
        for (int i = 0; i < 6; ++i) {
            // Carets must agree exactly but ink only to within two pixels, since a 1 need not be
            // drawn evenly about the middle of its cell.
            QVERIFY2(std::abs(ones.ink[i].centre() - zeros.ink[i].centre()) <= 2,
                     qPrintable(QStringLiteral("digit %1: 1 at %2, 0 at %3")
                                    .arg(i)
                                    .arg(ones.ink[i].centre())
                                    .arg(zeros.ink[i].centre())));
            // The zero must lie wholly within its own cell, from its caret up to but not including
            // the next. For the last digit this uses the seventh caret.
            QVERIFY(zeros.ink[i].first >= zeros.carets[i] && zeros.ink[i].last < zeros.carets[i + 1]);
        }

        // The caret is drawn where the field says it is: focus adds ink there and nowhere else.
        const Drawn code = draw(QStringLiteral("123456"));
        // Taken before the field gets focus; text and size stay the same, so the caret is what
        // should make the two pictures differ.
        const QImage unfocused = edit->grab().toImage();
        edit->setFocus();
        QVERIFY(edit->hasFocus());
        edit->setCursorPosition(2);
        const QImage focused = edit->grab().toImage();
        // Collects each column with at least one differing pixel, once and from left to right, so
        // front() and back() are the outermost changes. The margins are skipped because a focus
        // frame may be drawn there.
        QList<int> changed;
        for (int x = 16; x < edit->width() - 16; ++x) {
            for (int y = edit->height() / 3; y < 2 * edit->height() / 3; ++y) {
                if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
                    changed << x;
                    break;
                }
            }
        }
        // Position 2 lies between the 2 and the 3. With the caret reported at 100, changes are
        // accepted in columns 99 to 102, which leaves room for its width and for rounding.
        const int caret = code.carets[2];
        QVERIFY2(!changed.isEmpty() && changed.front() >= caret - 1 && changed.back() <= caret + 2,
                 qPrintable(QStringLiteral("caret at %1").arg(code.carets[2])));

        // A click lands at the caret position it is nearest; a drag selects what it crossed.
        const int middle = edit->height() / 2;
        // Seven positions for six digits: 0 is in front of the first and 6 behind the last.
        for (int i = 0; i <= 6; ++i) {
            QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(code.carets[i], middle));
            QCOMPARE(edit->cursorPosition(), i);
        }
        QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(code.carets[1], middle));
        const QPoint to(code.carets[4], middle);
        // The event is built by hand so that it reports the left button as held; a move has no
        // button of its own, hence NoButton. From caret 1 to caret 4 the drag crosses the second,
        // third and fourth digits of 123456, which are 234.
        QMouseEvent move(QEvent::MouseMove, to, edit->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        QTest::mouseRelease(edit, Qt::LeftButton, {}, to);
        QCOMPARE(edit->selectedText(), QStringLiteral("234"));
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("234"));

        // A paste replaces the selection; screen readers read the text that resulted.
        QGuiApplication::clipboard()->setText(QStringLiteral("987"));
        // Three digits replace the three selected ones, 1[234]56 becoming 198756, so the length
        // stays at six and the limit cuts nothing off.
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->text(), QStringLiteral("198756"));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(edit);
        QCOMPARE(face->text(QAccessible::Value), QStringLiteral("198756"));
        // With no label to take a name from, the field is announced with the title of the page.
        QCOMPARE(face->text(QAccessible::Name), english().verifyTitle());
    }

    // A second tap while a request runs sends nothing, and typing goes on while it runs.
    void busyScreensTakeOneRequestAndKeepTyping()
    {
        RawHttpServer backend([](QTcpSocket *socket, const QByteArray &) {
            // The socket is the timer's context object, so if the connection goes away first the
            // callback is dropped and does not write to a deleted socket.
            QTimer::singleShot(2000, socket, [socket] {
                RawHttpServer::writeAndClose(
                    socket, test::jsonAnswer("401 Unauthorized", R"({"error":{"code":"bad_credentials"}})"));
            });
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        typeInto(signIn->identifierField(), QStringLiteral("someone"));
        typeInto(signIn->passwordField(), QStringLiteral("password-1"));
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        QVERIFY(signIn->isBusy());
        QVERIFY(!signIn->primaryButton()->isEnabled());
        QVERIFY(signIn->primaryButton()->isBusy());
        QTest::mouseClick(signIn->primaryButton(), Qt::LeftButton);
        // Enter submits without going through the button, so a disabled button alone would not
        // stop it; the submission itself has to refuse while busy.
        QTest::keyClick(signIn->passwordField()->edit(), Qt::Key_Return);

        // While the backend holds its answer, every keystroke lands and the loop keeps turning.
        test::LoopWatch watch;
        // 31 characters at a pause of about 30 ms each take roughly 930 ms, well inside the two
        // seconds for which the answer is held. A longer text or pause must stay below that.
        const QString typed = QStringLiteral("typing-while-the-backend-thinks");
        QElapsedTimer clock;
        clock.start();
        signIn->identifierField()->edit()->clear();
        for (const QChar c : typed) {
            QTest::keyClick(signIn->identifierField()->edit(), c.toLatin1());
            QTest::qWait(30);
        }
        QVERIFY(clock.elapsed() < 2000); // all of it while the answer was held
        QCOMPARE(signIn->identifierField()->text(), typed);
        // A gap of 100 ms between turns of the event loop would mean that something, such as a
        // request made synchronously, was blocking the interface thread.
        QVERIFY2(watch.worstGapMs() < 100, qPrintable(QString::number(watch.worstGapMs())));
        QTRY_VERIFY_WITH_TIMEOUT(!signIn->isBusy(), 5000);
        // Counted only after the answer, so a second request from the extra tap or from Enter has
        // had time to arrive.
        QCOMPARE(backend.requests().size(), 1);
        QCOMPARE(signIn->errorBanner()->message(), english().wrongPassword());
    }

    void backBeforeALateAnswerMovesNothing_data()
    {
        // The first column selects the preparation and the screen in the test body, where a name
        // that no branch knows is treated as the new-password screen. A new row therefore needs a
        // branch of its own. The second column goes to the backend's --answer-delay option.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("path"); // the one the backend holds
        QTest::newRow("code screen: Resend") << "resend" << "/v1/auth/start";
        QTest::newRow("code screen: Continue for an account") << "verify" << "/v1/auth/verify";
        QTest::newRow("set-up screen: Finish") << "setup" << "/v1/auth/register";
        QTest::newRow("new-password screen: Save") << "reset" << "/v1/auth/reset/complete";
    }

    // Back while the backend holds the answer of the screen's request (it has done the work: sent
    // the code, opened the session). The answer that comes afterwards moves nothing: the screen shows
    // no error and starts no new countdown, the router stays on the sign-in page, nobody is signed in.
    void backBeforeALateAnswerMovesNothing()
    {
        QFETCH(QString, request);
        QFETCH(QString, path);
        constexpr int kHeldMs = 2000;
        BackendProcess backend;
        QTemporaryDir dir;
        QString error;
        // The delay option becomes, for example, "/v1/auth/start=2000", a path and milliseconds. A
        // thousand PBKDF2 rounds keep password hashing cheap, so that it adds little to the time
        // the test measures.
        QVERIFY2(backend.start({QStringLiteral("--state"), dir.filePath(QStringLiteral("b.json")),
                                QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                                QStringLiteral("--answer-delay"), QStringLiteral("%1=%2").arg(path).arg(kHeldMs)},
                               &error),
                 qPrintable(error));
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        AuthController &auth = h.context().auth();
        Router &router = h.app().router();
        const L &l = english();

        // The screen's step, reached through the controller; the screen itself is the test's own,
        // so that it is still there when the answer comes (the router's goes with Back).
        const QString email = QStringLiteral("late.%1@zarn.test").arg(request);
        // These two need an account that exists: Continue signs in only for a known address, and
        // only a known one has a password to reset. The other rows keep their address new, which
        // for the set-up row is what makes the verified code lead to choosing credentials.
        if (request == QLatin1String("verify") || request == QLatin1String("reset")) {
            QVERIFY(h.signUp(email));
            QVERIFY(signOutWhenSettled(h));
        }
        if (request == QLatin1String("reset")) {
            QVERIFY(test::ok(auth.requestReset(email)));
            QVERIFY(test::ok(auth.verifyCode(*auth.devCode())));
        } else {
            // For Resend and Continue the preparation ends with the code sent, and the screen
            // makes the next request. The set-up row also verifies it here, so that Finish is what
            // remains.
            QVERIFY(test::ok(auth.requestCode(email)));
            if (request == QLatin1String("setup"))
                QVERIFY(test::ok(auth.verifyCode(*auth.devCode())));
        }
        // Owns whichever screen is built below. The two functions capture plain pointers into it,
        // so it has to live until the last of them has run.
        std::unique_ptr<QWidget> screen;
        AuthScaffold *scaffold = nullptr;
        std::function<bool()> answered; // the screen's request has ended
        std::function<void()> checkScreen;
        if (request == QLatin1String("resend") || request == QLatin1String("verify")) {
            auto *code = new VerifyCodeScreen(h.app().services(), 24h);
            screen.reset(code);
            scaffold = code->scaffold();
            if (request == QLatin1String("resend")) {
                // Runs the countdown out, since Resend cannot be tapped before it reaches 0. The
                // timer's own step of a day does not interfere.
                while (code->countdown() > 0)
                    code->advanceCountdown();
                QTest::mouseClick(code->resendButton(), Qt::LeftButton);
                QVERIFY(!code->resendButton()->isEnabled());
                // While a resend runs, the button is disabled and no countdown is going. Either
                // sign ends the wait: an enabled button if the answer was dropped, a running
                // countdown if it was wrongly taken up. checkScreen then tells the two apart.
                answered = [code] { return code->resendButton()->isEnabled() || code->isCounting(); };
            } else {
                typeInto(code->codeField(), *auth.devCode());
                QTest::mouseClick(code->continueButton(), Qt::LeftButton);
                QVERIFY(code->isBusy());
                answered = [code] { return !code->isBusy(); };
            }
            // The Resend's countdown as Back left it: over for a Resend, still running for a Continue.
            checkScreen = [code, counting = code->isCounting(), countdown = code->countdown()] {
                QCOMPARE(code->errorBanner()->message(), QString());
                // Both values were captured before Back was tapped: false and 0 for a Resend, true
                // and 60 for a Continue.
                QCOMPARE(code->isCounting(), counting);
                QCOMPARE(code->countdown(), countdown);
            };
        } else if (request == QLatin1String("setup")) {
            auto *setup = new SetCredentialsScreen(h.app().services());
            screen.reset(setup);
            scaffold = setup->scaffold();
            typeInto(setup->usernameField(), QStringLiteral("late_setup"));
            typeInto(setup->passwordField(), QString::fromLatin1(kPassword));
            typeInto(setup->confirmField(), QString::fromLatin1(kPassword));
            QTest::mouseClick(setup->finishButton(), Qt::LeftButton);
            QVERIFY(setup->isBusy());
            answered = [setup] { return !setup->isBusy(); };
            checkScreen = [setup] {
                // This screen reports problems on its fields, so these are where a late failure
                // would show.
                QCOMPARE(setup->usernameField()->error(), std::nullopt);
                QCOMPARE(setup->passwordField()->error(), std::nullopt);
            };
        } else {
            auto *reset = new ResetPasswordScreen(h.app().services());
            screen.reset(reset);
            scaffold = reset->scaffold();
            typeInto(reset->passwordField(), QStringLiteral("password-2"));
            typeInto(reset->confirmField(), QStringLiteral("password-2"));
            QTest::mouseClick(reset->saveButton(), Qt::LeftButton);
            QVERIFY(reset->isBusy());
            answered = [reset] { return !reset->isBusy(); };
            checkScreen = [reset] { QCOMPARE(reset->errorBanner()->message(), QString()); };
        }

        const QString held = QStringLiteral("POST ") + path;
        QTRY_VERIFY_WITH_TIMEOUT(backend.printed(QStringLiteral("held ") + held) > 0, 10000);
        QElapsedTimer sinceHeld;
        sinceHeld.start();
        QTest::mouseClick(scaffold->backButton(), Qt::LeftButton);
        QVERIFY2(sinceHeld.elapsed() < kHeldMs / 2, "Back came too late to meet a late answer");
        QCOMPARE(router.location(), QStringLiteral("/signin"));
        // Created after Back has moved the router, so that move is not counted and anything the
        // spy records comes from the late answer.
        QSignalSpy moved(&router, &Router::locationChanged);

        QTRY_VERIFY_WITH_TIMEOUT(backend.printed(QStringLiteral("released ") + held) > 0, kHeldMs + 10000);
        QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
        checkScreen();
        // A failed QCOMPARE inside checkScreen returns from the lambda only, so the test has to
        // ask whether it failed and stop here itself.
        if (QTest::currentTestFailed())
            return;
        // Catches a router that goes away and comes back, which comparing the final location would
        // miss.
        QCOMPARE(moved.count(), 0);
        QCOMPARE(router.location(), QStringLiteral("/signin"));
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        QVERIFY(signIn);
        QCOMPARE(signIn->errorBanner()->message(), QString());
        QVERIFY(!signIn->isBusy());
        QVERIFY(h.app().overlay().currentMessage() != l.codeSent());
        // The backend may have opened a session by now, so all three places are checked: the step,
        // the account, and the token that the API client would send with later requests.
        QCOMPARE(auth.step(), AuthStep::signedOut);
        QCOMPARE(auth.account(), std::nullopt);
        QCOMPARE(auth.api().token(), std::nullopt);
    }

    void aResultAfterTheScreenClosedChangesNothing()
    {
        RawHttpServer backend([](QTcpSocket *socket, const QByteArray &) {
            QTimer::singleShot(300, socket, [socket] {
                RawHttpServer::writeAndClose(
                    socket, test::jsonAnswer("401 Unauthorized", R"({"error":{"code":"bad_credentials"}})"));
            });
        });
        FrameHarness h;
        h.apiBaseUrl = backend.baseUrl();
        QVERIFY(test::startShown(h));
        // A second sign-in screen beside the one on show. Both use the same controller, and this
        // one is deleted while its request is still running.
        auto *screen = new SignInEmailScreen(h.app().services());
        screen->identifierField()->setText(QStringLiteral("someone"));
        screen->passwordField()->setText(QStringLiteral("password-1"));
        screen->submit();
        QVERIFY(screen->isBusy());
        delete screen;
        // With the screen gone, the controller's error code is the sign that the answer has come.
        // It also shows that the result was processed and not merely lost with the screen.
        QTRY_VERIFY(h.context().auth().errorCode().has_value());
        // The page on show was never touched.
        auto *shown = shownScreen<SignInEmailScreen>(h);
        QVERIFY(shown);
        // The visible page shares the controller that now holds an error, yet shows nothing,
        // because it did not make the request.
        QVERIFY(shown->errorBanner()->message().isEmpty());
        QVERIFY(!shown->isBusy());
    }

    void secretsHideAndEveryControlIsNamedAndReachable()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        const L &l = english();
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        TextField *password = signIn->passwordField();
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Password);
        QCOMPARE(password->revealButton()->toolTip(), l.showPassword());
        QTest::mouseClick(password->revealButton(), Qt::LeftButton);
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Normal);
        QTest::mouseClick(password->revealButton(), Qt::LeftButton);
        QCOMPARE(password->edit()->echoMode(), QLineEdit::Password);

        // Paired by index with names below, so the two lists must keep the same order. tabSignIn()
        // appears there twice, once for the tab and once for the main button, which carry the same
        // text.
        const QList<QWidget *> controls{signIn->tabs()->leftTab(),   signIn->tabs()->rightTab(),
                                        signIn->identifierField()->edit(), password->edit(),
                                        password->revealButton(),    signIn->forgotButton(),
                                        signIn->primaryButton(),     signIn->emailCodeButton(),
                                        signIn->idButton()};
        const QStringList names{l.tabSignIn(),     l.tabCreate(),     l.identifierLabel(),
                                l.passwordLabel(), l.showPassword(),  l.forgotPassword(),
                                l.tabSignIn(),     l.emailCodeSignIn(), l.signInWithId()};
        QSet<QWidget *> reached;
        QWidget *start = signIn->tabs()->leftTab();
        QWidget *w = start;
        // Follows Qt's focus chain, which is a ring, from the left tab until it comes round again.
        // It also passes hidden, disabled and click-only widgets, so only those that the Tab key
        // would stop at are collected.
        do {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                reached.insert(w);
            w = w->nextInFocusChain();
        } while (w && w != start);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(controls[i]);
            QVERIFY(face);
            QCOMPARE(face->text(QAccessible::Name), names[i]);
            QVERIFY2(reached.contains(controls[i]), qPrintable(names[i]));
        }

        // The set-up screen: one eye governs both the password and its confirmation.
        SetCredentialsScreen setup(h.app().services());
        QCOMPARE(setup.confirmField()->edit()->echoMode(), QLineEdit::Password);
        // click() is called on the button itself because this screen is never shown.
        setup.passwordField()->revealButton()->click();
        QCOMPARE(setup.passwordField()->edit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(setup.confirmField()->edit()->echoMode(), QLineEdit::Normal);
    }

    void aLanguageSwitchRetranslatesAtOnce()
    {
        FrameHarness h;
        QVERIFY(test::startShown(h));
        auto *signIn = shownScreen<SignInEmailScreen>(h);
        QTest::mouseClick(signIn->tabs()->rightTab(), Qt::LeftButton);
        // The open page has to change in place: the same signIn pointer is read straight after the
        // switch, with no reopening and no wait. The texts cover the title, a button, a field
        // label and the tab that is not selected.
        QVERIFY(succeeds(h.context().settings().setLocale(QStringLiteral("zh"))));
        const L &zh = lookupL(QStringLiteral("zh"));
        QCOMPARE(signIn->scaffold()->titleLabel()->text(), zh.createTitle());
        QCOMPARE(signIn->primaryButton()->text(), zh.sendCode());
        QCOMPARE(signIn->emailField()->label(), zh.emailLabel());
        QCOMPARE(signIn->tabs()->leftTab()->text(), zh.tabSignIn());
    }
};

} // namespace
} // namespace zarn

QTEST_MAIN(zarn::SigninScreensTest)
#include "signin_screens_test.moc"
