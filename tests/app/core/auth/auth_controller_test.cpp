/*
 * Exercises AuthController against real backend processes, and against small scripted HTTP servers
 * where a test must fix an answer or its moment. An Installation supplies the preference file and
 * protected folder; opening a second controller on the same one plays an application restart.
 * Controller operations are coroutine tasks: runTask() drives one to its end, while startTask()
 * leaves it running so that a test can act before the answer arrives. Results are checked in three
 * places: the controller's getters, the stores as read back from disk, and the count of changed()
 * notifications. Tests share the backends and the account counter, so each flow uses fresh
 * addresses and its own installation.
 */
#include "app/core/auth/auth_controller.h"
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/prefs/secret_migration.h"
#include "backend_process.h"
#include "disk_copy.h"
#include "raw_http_server.h"
#include "run_task.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <qcoro/qcorosignal.h>

#include <memory>
#include <vector>

using namespace zarn;

namespace {

// Upper limit in milliseconds for the polled waits. A QTRY macro returns as soon as its condition
// holds, so the size of this value costs time only in a run that fails.
constexpr int kWait = 20000;

// One installation: its preference file and its protected folder (the private-file store Linux
// uses without a keyring).
struct Installation {
    explicit Installation(const QString &folder)
        : prefsPath(folder + QStringLiteral("/preferences.ini")),
          secretsFolder(folder + QStringLiteral("/protected")),
          prefs(std::make_unique<PreferenceStore>(prefsPath)),
          secrets(std::make_unique<KeyringProtectedStore>(KeyringProtectedStore::Backend::fileOnly,
                                                          secretsFolder))
    {}

    // Each call builds a new controller over the same two stores. What an earlier controller saved
    // there is therefore found by the next one, which is how the restore tests get their session.
    std::unique_ptr<AuthController> open(const QString &baseUrl)
    {
        return std::make_unique<AuthController>(*prefs, *secrets, baseUrl);
    }

    std::optional<QString> secret(const char *key)
    {
        // The result is an optional inside an optional: the outer one says whether the read
        // produced a value, the inner one whether the key exists. Both empty cases are flattened
        // to nullopt here, so a failed read looks like an absent key to the caller.
        const auto end = runTask(secrets->read(QString::fromLatin1(key)));
        return end.value ? *end.value : std::nullopt;
    }

    // The preference file as the next start reads it.
    std::unique_ptr<PreferenceStore> onDisk() const { return reopenFromDisk(prefsPath); }

    // The two paths must stay declared above the stores. Members are initialised in declaration
    // order, and the constructor builds the stores from these strings.
    QString prefsPath;
    QString secretsFolder;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<KeyringProtectedStore> secrets;
};

// Turns a step into text so that a failed QCOMPARE prints a readable name for both sides.
QString stepName(AuthStep step)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a step is added.
    switch (step) {
    case AuthStep::signedOut:
        return QStringLiteral("signedOut");
    case AuthStep::awaitingCode:
        return QStringLiteral("awaitingCode");
    case AuthStep::awaitingCredentials:
        return QStringLiteral("awaitingCredentials");
    case AuthStep::awaitingNewPassword:
        return QStringLiteral("awaitingNewPassword");
    case AuthStep::signedIn:
        return QStringLiteral("signedIn");
    }
    // A value outside the enumerators gives a null string, which equals none of the expected
    // names, so the comparison fails instead of passing by accident.
    return {};
}

// True when the task finished, threw nothing and returned true. Folding the three conditions into
// one bool lets it stand inside a QVERIFY or a chain of &&.
bool ok(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && *end.value;
}

// Not the opposite of ok(): the task must have finished without an exception and returned false. A
// task that hangs or throws fails both helpers, so a crash in an operation cannot pass for a
// proper refusal.
bool refused(QCoro::Task<bool> task)
{
    const auto end = runTask(std::move(task));
    return end.done && !end.error && end.value && !*end.value;
}

// A code that is not the one the backend sent.
QString wrongCode(const QString &code)
{
    // Changing one character keeps the length: "123456" becomes "223456" and "523456" becomes
    // "123456". The code must not be empty, since its first character is indexed directly.
    QString wrong = code;
    wrong[0] = wrong[0] == u'1' ? u'2' : u'1';
    return wrong;
}

// A loopback port that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The number is read before the local server is
    // destroyed on return, and that destruction closes the port again, so a connection to it is
    // refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// How long the slow backend holds the answers of the sign-in flows.
constexpr int kHeldMs = 600;

// Exists to carry one signal that a coroutine can await.
class Gate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

// A protected store whose writes of the token wait, while `holding`, until the test opens the gate:
// a keyring that takes its time (or asks the user to unlock it) while the session is saved.
class HeldTokenWrites : public ProtectedStore {
public:
    // The inner store is held by reference and must outlive this wrapper.
    explicit HeldTokenWrites(ProtectedStore &inner) : m_inner(inner) {}

    // Reads and removals pass straight through, even while token writes are held.
    QCoro::Task<std::optional<QString>> read(QString key) override { return m_inner.read(std::move(key)); }
    // Key and value are taken by value because the coroutine may be suspended at the gate; its own
    // copies stay valid until it resumes, whatever the caller has done with the originals.
    QCoro::Task<> write(QString key, QString value) override
    {
        if (holding && key == QLatin1String(kAuthTokenKey)) {
            // Recorded before the suspension, so a test that sees the entry knows that the write
            // has been asked for and has not yet reached the inner store.
            held.append(value);
            // A signal is not remembered. An emission with nobody waiting is lost, and a write
            // that starts afterwards waits for the next one, so a test must see the entry in held
            // before it opens the gate.
            co_await qCoro(&gate, &Gate::opened);
        }
        co_await m_inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return m_inner.remove(std::move(key)); }

    // Off at first, so that a test can go through the earlier steps undisturbed and hold just the
    // write it is interested in.
    bool holding = false;
    QStringList held; // the tokens whose writes were held, in order
    Gate gate;

private:
    ProtectedStore &m_inner;
};

} // namespace

// Qt Test runs the private slots in declaration order and calls a slot named with the suffix _data
// first, to fill the rows of its namesake. Both backends keep running across the tests, so
// accounts pile up in them; isolation comes from new addresses and new installations rather than
// from a clean backend.
class AuthControllerTest : public QObject {
    Q_OBJECT

private:
    QString email() { return QStringLiteral("user%1@zarn.test").arg(++m_accounts); }
    // Reads the counter without advancing it. After the first email() it returns user1, and it
    // goes on doing so until email() is called again, which is why signUpWithACode() can call it
    // twice and compare.
    QString username() { return QStringLiteral("user%1").arg(m_accounts); }
    // A new installation that lives as long as the test object, so that controllers opened on it
    // may outlive the statement that made them.
    Installation *installation()
    {
        // The folder number is the size before the push, so the first is install-0 and the next
        // install-1. The vector holds pointers, so growing it moves the pointers and not the
        // installations, and the raw pointers handed out earlier remain valid.
        m_installations.push_back(std::make_unique<Installation>(
            m_dir.filePath(QStringLiteral("install-%1").arg(m_installations.size()))));
        return m_installations.back().get();
    }
    QString url() const { return m_backend.baseUrl(); }

    // A new account through the e-mail code flow; the controller ends signed in.
    bool signUp(AuthController &auth, const QString &address, const QString &name, const QString &password)
    {
        // The chain stops at the first failure, which matters twice: devCode() is tested before it
        // is dereferenced, and setCredentials() is not tried without a verified code. The outcome
        // is returned instead of checked here because QVERIFY ends the function it stands in with
        // a plain return.
        return ok(auth.requestCode(address)) && auth.devCode() && ok(auth.verifyCode(*auth.devCode())) &&
               ok(auth.setCredentials(name, password));
    }

    // Declared first and so destroyed last, after the backends and installations whose files lie
    // inside it.
    QTemporaryDir m_dir;
    BackendProcess m_backend;
    // Another backend, which holds every answer of the sign-in flows for kHeldMs.
    BackendProcess m_slow;
    int m_accounts = 0;
    std::vector<std::unique_ptr<Installation>> m_installations;

private slots:
    void initTestCase()
    {
        // A failure in this slot keeps the test functions from running at all, so the tests can
        // rely on both backends having started.
        QVERIFY(m_dir.isValid());
        QString error;
        QVERIFY2(m_backend.start({QStringLiteral("--state"), m_dir.filePath(QStringLiteral("backend.json")),
                                  QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")},
                                 &error),
                 qPrintable(error));
        // The slow backend has its own state file and knows nothing of accounts made on the other.
        // A test that needs an existing account there has to sign it up there.
        QStringList slow{QStringLiteral("--state"), m_dir.filePath(QStringLiteral("slow-backend.json")),
                         QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")};
        // Each path adds an option and its value, such as "--answer-delay" and
        // "/v1/auth/start=600". Paths outside this list are answered without the added delay.
        for (const char *path : {"/v1/auth/start", "/v1/auth/reset/start", "/v1/auth/verify", "/v1/auth/reset/verify",
                                 "/v1/auth/register", "/v1/auth/reset/complete"})
            slow << QStringLiteral("--answer-delay") << QStringLiteral("%1=%2").arg(QLatin1String(path)).arg(kHeldMs);
        QVERIFY2(m_slow.start(slow, &error), qPrintable(error));
    }

    // Walks the whole flow for a new address: code, ticket, credentials, session. The notification
    // count is checked after each step, so it must go up by exactly one per completed operation.
    void signUpWithACode()
    {
        auto home = installation();
        auto auth = home->open(url());
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QVERIFY(!auth->hydrating());
        QSignalSpy changed(auth.get(), &AuthController::changed);
        const QString address = email();

        // Sent with blanks around it. The comparison of pendingEmail() with the bare address then
        // shows that the controller trims before it stores.
        QVERIFY(ok(auth->requestCode(QStringLiteral("  ") + address + QStringLiteral(" "))));
        QCOMPARE(stepName(auth->step()), QString("awaitingCode"));
        QCOMPARE(auth->pendingEmail(), address);
        QVERIFY(auth->delivered());
        QVERIFY(!auth->resetFlow());
        // Presence is tested first, since the expression on the right dereferences the optional.
        QVERIFY(auth->devCode() && QRegularExpression("^\\d{6}$").match(*auth->devCode()).hasMatch());
        QCOMPARE(changed.count(), 1);

        // Typed with spaces around it, sent without them.
        QVERIFY(ok(auth->verifyCode(QStringLiteral(" ") + *auth->devCode() + QStringLiteral("\t"))));
        QCOMPARE(stepName(auth->step()), QString("awaitingCredentials"));
        QVERIFY(auth->ticket() && !auth->ticket()->isEmpty());
        QCOMPARE(changed.count(), 2);

        QVERIFY(ok(auth->setCredentials(QStringLiteral(" ") + username() + QStringLiteral(" "),
                                        QStringLiteral("password-1"))));
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(changed.count(), 3);
        // A failed QVERIFY returns from the test, so this line guards the dereferences that
        // follow.
        QVERIFY(auth->account());
        QCOMPARE(auth->account()->email, address);
        QCOMPARE(auth->account()->username, username());
        QVERIFY(auth->account()->anonId.startsWith(QStringLiteral("ZARN-")));

        // The token is kept in the protected store only; the account in the preferences.
        QVERIFY(auth->api().token());
        QCOMPARE(home->secret(kAuthTokenKey), auth->api().token());
        const auto disk = home->onDisk();
        QVERIFY(!disk->contains(kAuthTokenKey));
        QCOMPARE(disk->getString("auth.email"), address);
        QCOMPARE(disk->getString("auth.username"), username());
        QCOMPARE(disk->getString("auth.anonId"), auth->account()->anonId);
    }

    // For an address that already has an account, the verified code leads straight to signedIn,
    // without the credentials step that a new address goes through.
    void theCodeOfAnExistingAccountSignsIn()
    {
        auto first = installation();
        auto creator = first->open(url());
        const QString address = email();
        QVERIFY(signUp(*creator, address, username(), QStringLiteral("password-1")));

        // A second installation has no saved session, so being signed in here can come only from
        // the code.
        auto second = installation();
        auto auth = second->open(url());
        QVERIFY(ok(auth->requestCode(address)));
        QVERIFY(ok(auth->verifyCode(*auth->devCode())));
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(auth->account()->email, address);
        QVERIFY(second->secret(kAuthTokenKey));
    }

    // The kind decides which identifier is typed and which method is called. The last two rows use
    // the same account ID, once through login() with a password and once through loginWithId()
    // without one.
    void passwordSignInsPairTheDevice_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("username") << "username";
        QTest::newRow("e-mail") << "email";
        QTest::newRow("account ID with password") << "anonId";
        QTest::newRow("account ID alone") << "idOnly";
    }

    void passwordSignInsPairTheDevice()
    {
        QFETCH(QString, kind);
        auto first = installation();
        auto creator = first->open(url());
        const QString address = email();
        const QString name = username();
        QVERIFY(signUp(*creator, address, name, QStringLiteral("password-1")));
        const QString anonId = creator->account()->anonId;

        auto home = installation();
        auto auth = home->open(url());
        QSignalSpy changed(auth.get(), &AuthController::changed);
        // For the name user7 this gives " user7 ", so every row also checks that blanks around the
        // identifier do no harm. The final branch serves both account ID rows.
        const QString padded = QStringLiteral(" %1 ").arg(kind == "username" ? name
                                                          : kind == "email"  ? address
                                                                             : anonId);
        QVERIFY(kind == "idOnly" ? ok(auth->loginWithId(padded))
                                 : ok(auth->login(padded, QStringLiteral("password-1"))));
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        // Just a lower bound, because signing in also pairs the device here and the test does not
        // fix how many notifications the two make together.
        QVERIFY(changed.count() >= 1);

        // Paired under this installation's key: the id is kept and the device is listed.
        QVERIFY(auth->deviceId() && !auth->deviceId()->isEmpty());
        QCOMPARE(home->onDisk()->getString("auth.deviceId"), *auth->deviceId());
        const auto own = std::find_if(auth->devices().begin(), auth->devices().end(),
                                      [&](const DeviceRecord &d) { return d.id == *auth->deviceId(); });
        // Must come before the lines below, which dereference the iterator.
        QVERIFY(own != auth->devices().end());
        QCOMPARE(own->platform, defaultDevicePlatform());
        QCOMPARE(own->name, auth->deviceName());
        QVERIFY(!own->name.isEmpty());
        QVERIFY(own->lastSeen);
    }

    // The reset flow shares the code step with sign-in but is marked by resetFlow(). Its verified
    // code leads to awaitingNewPassword, and completing it signs the user in directly, with no
    // separate login.
    void resetThePassword()
    {
        auto first = installation();
        auto creator = first->open(url());
        const QString address = email();
        const QString name = username();
        QVERIFY(signUp(*creator, address, name, QStringLiteral("password-1")));

        auto home = installation();
        auto auth = home->open(url());
        QVERIFY(ok(auth->requestReset(address)));
        QCOMPARE(stepName(auth->step()), QString("awaitingCode"));
        QVERIFY(auth->resetFlow());
        QVERIFY(auth->delivered());
        QVERIFY(ok(auth->verifyCode(*auth->devCode())));
        QCOMPARE(stepName(auth->step()), QString("awaitingNewPassword"));
        QVERIFY(auth->ticket());
        QVERIFY(ok(auth->completeReset(QStringLiteral("password-2"))));
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QVERIFY(!auth->resetFlow());
        QCOMPARE(auth->account()->username, name);

        // A further installation, so that no saved session plays a part. The old password has to
        // be refused as well as the new one accepted, or a reset that merely added a password
        // would pass.
        auto check = installation()->open(url());
        QVERIFY(refused(check->login(name, QStringLiteral("password-1"))));
        QCOMPARE(check->errorCode(), QString("bad_credentials"));
        QVERIFY(ok(check->login(name, QStringLiteral("password-2"))));
    }

    // A refused verifyCode() or login() reports through error() and errorCode() and leaves the
    // step alone, without emitting changed(). Other operations differ: changePassword() and a
    // missing ticket do notify when they fail.
    void failedOperationsKeepTheStepAndStayQuiet()
    {
        auto auth = installation()->open(url());
        QVERIFY(ok(auth->requestCode(email())));
        // Created after requestCode(), whose own notification would otherwise be counted.
        QSignalSpy changed(auth.get(), &AuthController::changed);
        QVERIFY(refused(auth->verifyCode(wrongCode(*auth->devCode()))));
        QCOMPARE(auth->errorCode(), QString("bad_code"));
        QVERIFY(auth->error() && !auth->error()->isEmpty());
        QCOMPARE(stepName(auth->step()), QString("awaitingCode"));
        QCOMPARE(changed.count(), 0);

        // The next attempt starts with a clean error.
        QVERIFY(ok(auth->verifyCode(*auth->devCode())));
        QCOMPARE(auth->errorCode(), std::nullopt);
        QCOMPARE(auth->error(), std::nullopt);

        auto other = installation()->open(url());
        QSignalSpy otherChanged(other.get(), &AuthController::changed);
        // An unknown user name gives the same bad_credentials code that resetThePassword() sees
        // for a wrong password.
        QVERIFY(refused(other->login(QStringLiteral("nobody-here"), QStringLiteral("password-1"))));
        QCOMPARE(other->errorCode(), QString("bad_credentials"));
        QCOMPARE(stepName(other->step()), QString("signedOut"));
        QCOMPARE(otherChanged.count(), 0);
    }

    // Cancelling forgets the address, the ticket and the code together and notifies once. The two
    // operations that need a ticket must then refuse.
    void theTicketIsGoneAfterCancel()
    {
        auto auth = installation()->open(url());
        QVERIFY(ok(auth->requestCode(email())));
        QVERIFY(ok(auth->verifyCode(*auth->devCode())));
        QCOMPARE(stepName(auth->step()), QString("awaitingCredentials"));

        QSignalSpy changed(auth.get(), &AuthController::changed);
        auth->cancelPending();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QCOMPARE(auth->pendingEmail(), QString());
        QCOMPARE(auth->ticket(), std::nullopt);
        QCOMPARE(auth->devCode(), std::nullopt);

        // With no ticket the failure carries a message but no error code, unlike the refusals that
        // name one, such as bad_code. It also notifies, so the count rises from 1 to 2 here and to
        // 3 with completeReset() below.
        QVERIFY(refused(auth->setCredentials(username(), QStringLiteral("password-1"))));
        QCOMPARE(auth->error(), QString("Session expired. Please start again."));
        QCOMPARE(auth->errorCode(), std::nullopt);
        QCOMPARE(changed.count(), 2);
        QVERIFY(refused(auth->completeReset(QStringLiteral("password-1"))));
        QCOMPARE(auth->error(), QString("Session expired. Please start again."));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
    }

    // The wrong current password is refused with bad_password and one notification. The change
    // itself is then proved by signing in from a new installation with the new password.
    void changePassword()
    {
        auto auth = installation()->open(url());
        const QString name = username();
        QVERIFY(signUp(*auth, email(), name, QStringLiteral("password-1")));
        QSignalSpy changed(auth.get(), &AuthController::changed);
        QVERIFY(refused(auth->changePassword(QStringLiteral("not-it-at-all"), QStringLiteral("password-2"))));
        QCOMPARE(auth->errorCode(), QString("bad_password"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(ok(auth->changePassword(QStringLiteral("password-1"), QStringLiteral("password-2"))));
        QCOMPARE(auth->errorCode(), std::nullopt);
        // The controller is a temporary, destroyed at the end of the full expression. ok() has
        // driven the login to its end by then, so the task does not outlive the object it works
        // on.
        QVERIFY(ok(installation()->open(url())->login(name, QStringLiteral("password-2"))));
    }

    void restoreConfirmsTheSavedSession()
    {
        auto home = installation();
        // A copy, because the controller it is taken from is destroyed at the end of the block, as
        // it would be when the application quits.
        Account account;
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
            account = *auth->account();
        }
        auto auth = home->open(url());
        // The saved session is in place at once, and being confirmed.
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QVERIFY(auth->hydrating());
        QCOMPARE(auth->account(), account);
        QCOMPARE(auth->api().token(), home->secret(kAuthTokenKey));
        // Hydrating ends once the check of the saved session is over. The account must come out of
        // it unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(!auth->hydrating(), kWait);
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(auth->account(), account);
    }

    // With Restore::whenAsked the constructor leaves the saved session alone until startRestore()
    // is called. In that state hydrating() is already true, so signedOut does not yet mean that
    // there is no session.
    void aRestoreWhenAskedWaitsForTheAsking()
    {
        auto home = installation();
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
        }
        AuthController auth(*home->prefs, *home->secrets, url(), AuthController::Restore::whenAsked);
        // Nothing looked up yet: the controller waits, hydrating, signed out.
        QVERIFY(!auth.sessionLookedUp());
        QVERIFY(auth.hydrating());
        QCOMPARE(stepName(auth.step()), QString("signedOut"));
        QSignalSpy changed(&auth, &AuthController::changed);
        // Gives anything the constructor might have queued a chance to run, so the next check
        // would catch a restore that starts by itself a little later.
        QCoreApplication::processEvents();
        QVERIFY(!auth.sessionLookedUp());
        auth.startRestore();
        // No events are processed between the call and these checks, so the lookup must be
        // complete when startRestore() returns; what remains is the confirmation by the backend.
        QVERIFY(auth.sessionLookedUp());
        QCOMPARE(stepName(auth.step()), QString("signedIn"));
        QTRY_VERIFY_WITH_TIMEOUT(!auth.hydrating(), kWait);
        // A second asking starts nothing more.
        const qsizetype seen = changed.count();
        auth.startRestore();
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), seen);
    }

    // A token without a saved user name is not enough to show the user as signed in. The
    // controller stays signedOut and hydrating until the refresh brings the account, and then
    // writes the name back to the preferences.
    void restoreWithoutAUsernameWaitsForTheRefresh()
    {
        auto home = installation();
        QString name;
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
            name = auth->account()->username;
        }
        QVERIFY(succeeds(home->prefs->remove(QStringLiteral("auth.username"))));
        auto auth = home->open(url());
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QVERIFY(auth->hydrating());
        QTRY_VERIFY_WITH_TIMEOUT(!auth->hydrating(), kWait);
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(auth->account()->username, name);
        QCOMPARE(home->prefs->getString(QStringLiteral("auth.username")), name);
    }

    // An unreachable backend says nothing about the token, so the saved session, its account and
    // the stored token must survive. This is the counterpart of
    // restoreWithARevokedTokenSignsOut(), where the backend does answer.
    void restoreOfflineStaysSignedIn()
    {
        auto home = installation();
        Account account;
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
            account = *auth->account();
        }
        auto auth = home->open(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        QVERIFY(auth->hydrating());
        // Set up while the check is still pending and before the event loop runs again, so the
        // notification that ends hydrating is counted.
        QSignalSpy changed(auth.get(), &AuthController::changed);
        QTRY_VERIFY_WITH_TIMEOUT(!auth->hydrating(), kWait);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(auth->account(), account);
        QVERIFY(home->secret(kAuthTokenKey));
    }

    void restoreWithARevokedTokenSignsOut()
    {
        auto home = installation();
        QString deviceKey;
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
            deviceKey = *auth->api().deviceKey();
        }
        // A bare client logs out with the same token. The session ends on the backend while the
        // installation's own files still describe it as valid.
        ApiClient elsewhere(url());
        elsewhere.setToken(home->secret(kAuthTokenKey));
        QVERIFY(succeeds(elsewhere.logout()));

        auto auth = home->open(url());
        // The saved session is shown first and withdrawn when the backend refuses it. Account and
        // token then go, while the device key stays, since it belongs to the installation and not
        // to the session.
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QTRY_VERIFY_WITH_TIMEOUT(!auth->hydrating(), kWait);
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QCOMPARE(auth->account(), std::nullopt);
        QCOMPARE(home->secret(kAuthTokenKey), std::nullopt);
        const auto disk = home->onDisk();
        QVERIFY(!disk->contains("auth.email"));
        QVERIFY(!disk->contains("auth.username"));
        QCOMPARE(disk->getString("device.key"), deviceKey);
    }

    void aPlainTokenMovesIntoTheProtectedStore()
    {
        auto home = installation();
        QString token;
        {
            auto auth = home->open(url());
            QVERIFY(signUp(*auth, email(), username(), QStringLiteral("password-1")));
            token = *auth->api().token();
        }
        // As an older version left it: the token in the plain file, none protected.
        QVERIFY(succeeds(home->secrets->remove(kAuthTokenKey)));
        QVERIFY(succeeds(home->prefs->setString(kAuthTokenKey, token)));
        QVERIFY(succeeds(home->prefs->setString(kConfigEnvelopeKey, QStringLiteral("{\"config\":{}}"))));

        // Opening the controller performs the move: step and token are right without waiting for
        // the backend. Both keys must then be in the protected store and gone from the file,
        // because a copy left behind would keep the token readable there.
        auto auth = home->open(url());
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        QCOMPARE(auth->api().token(), token);
        QCOMPARE(home->secret(kAuthTokenKey), token);
        QCOMPARE(home->secret(kConfigEnvelopeKey), QString("{\"config\":{}}"));
        const auto disk = home->onDisk();
        QVERIFY(!disk->contains(kAuthTokenKey));
        QVERIFY(!disk->contains(kConfigEnvelopeKey));
        QTRY_VERIFY_WITH_TIMEOUT(!auth->hydrating(), kWait);
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
    }

    // A stored key is kept from 16 characters on and replaced below that; the rows with 15 and 16
    // characters sit on either side of the limit. The 20-character row has capitals and a
    // different length from a generated key, so the form does not matter, only the length.
    void deviceKeyRules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("none") << QString() << false;
        QTest::newRow("15 characters") << QStringLiteral("0123456789abcde") << false;
        QTest::newRow("16 characters") << QStringLiteral("0123456789abcdef") << true;
        QTest::newRow("20 characters, any form") << QStringLiteral("ABCDEFGHIJ0123456789") << true;
    }

    void deviceKeyRules()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        auto home = installation();
        // The row "none" passes a null string, for which nothing is written, so the key is truly
        // absent rather than stored empty.
        if (!stored.isNull())
            QVERIFY(succeeds(home->prefs->setString(QStringLiteral("device.key"), stored)));
        // No session: nothing is asked of the backend.
        auto auth = home->open(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        // An absent key becomes an empty string, which fails the checks below with a readable
        // message.
        const QString key = auth->api().deviceKey().value_or(QString());
        if (kept) {
            QCOMPARE(key, stored);
        } else {
            // A generated key is exactly 16 lowercase hexadecimal digits.
            QVERIFY2(QRegularExpression("^[0-9a-f]{16}$").match(key).hasMatch(), qPrintable(key));
            QVERIFY(key != stored);
        }
        QCOMPARE(home->onDisk()->getString("device.key"), key);
        // The next start uses the same key.
        QCOMPARE(home->open(url())->api().deviceKey(), key);
    }

    // Signing out removes what belongs to the account, from the token to the saved configuration
    // and ping results, and leaves what belongs to the installation: its device key and settings.
    void signOutForgetsTheSessionButKeepsTheDeviceKey()
    {
        auto home = installation();
        auto auth = home->open(url());
        const QString name = username();
        QVERIFY(signUp(*auth, email(), name, QStringLiteral("password-1")));
        // Paired explicitly, so that there is certain to be a device id for the sign-out to forget
        // and for the last line to compare with.
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        const QString pairedId = auth->deviceId().value_or(QString());
        QVERIFY(!pairedId.isEmpty());
        // Copied now, because sign-out clears the controller's token and the test needs it
        // afterwards to ask the backend about the ended session.
        const QString token = *auth->api().token();
        const QString deviceKey = *auth->api().deviceKey();
        QVERIFY(succeeds(home->secrets->write(kConfigEnvelopeKey, QStringLiteral("{\"config\":{}}"))));
        QVERIFY(
            succeeds(home->prefs->setString(QStringLiteral("vpn.ping.map"), QStringLiteral("{\"a\":40}"))));
        QVERIFY(succeeds(home->prefs->setString(QStringLiteral("settings.theme"), QStringLiteral("light"))));

        QSignalSpy changed(auth.get(), &AuthController::changed);
        QVERIFY(succeeds(auth->signOut()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QCOMPARE(auth->account(), std::nullopt);
        QCOMPARE(auth->deviceId(), std::nullopt);
        QVERIFY(auth->devices().isEmpty());
        QCOMPARE(auth->api().token(), std::nullopt);
        QCOMPARE(auth->ticket(), std::nullopt);
        QCOMPARE(home->secret(kAuthTokenKey), std::nullopt);
        QCOMPARE(home->secret(kConfigEnvelopeKey), std::nullopt);
        const auto disk = home->onDisk();
        // The list mixes keys written by the controller with the ping map planted above. The token
        // and the envelope must be missing from this plain file as well as from the protected
        // store.
        for (const char *key : {"auth.token", "auth.email", "auth.username", "auth.anonId", "auth.deviceId",
                                "vpn.config.envelope", "vpn.ping.map"})
            QVERIFY2(!disk->contains(key), key);
        QCOMPARE(disk->getString("device.key"), deviceKey);
        QCOMPARE(disk->getString("settings.theme"), QString("light"));

        // The old token no longer opens anything.
        ApiClient old(url());
        old.setToken(token);
        const auto me = runTask(old.me());
        QVERIFY(me.failedWith<ApiException>());

        // The next sign-in sends the same key: the backend pairs it under the same id.
        QVERIFY(ok(auth->login(name, QStringLiteral("password-1"))));
        QCOMPARE(auth->api().deviceKey(), deviceKey);
        QCOMPARE(auth->deviceId(), pairedId);
    }

    // After unpairing, the same device key gets a new id from the backend. Signing out does not
    // end the pairing, which is why signOutForgetsTheSessionButKeepsTheDeviceKey() sees the old id
    // again.
    void unpairingThisDeviceClearsItsId()
    {
        auto home = installation();
        auto auth = home->open(url());
        const QString name = username();
        QVERIFY(signUp(*auth, email(), name, QStringLiteral("password-1")));
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        const QString first = auth->deviceId().value_or(QString());
        QVERIFY(!first.isEmpty());

        QSignalSpy changed(auth.get(), &AuthController::changed);
        QVERIFY(succeeds(auth->unpairDevice(first)));
        QCOMPARE(changed.count(), 1); // through the refresh
        QCOMPARE(auth->deviceId(), std::nullopt);
        QVERIFY(!home->onDisk()->contains("auth.deviceId"));
        QVERIFY(std::none_of(auth->devices().begin(), auth->devices().end(),
                             [&](const DeviceRecord &d) { return d.id == first; }));

        // Pairing again stores whatever id the backend gives now.
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        const QString second = auth->deviceId().value_or(QString());
        QVERIFY(!second.isEmpty());
        // Guards against a controller that puts back a remembered id instead of taking the one in
        // the new answer.
        QVERIFY(second != first);
        QCOMPARE(home->onDisk()->getString("auth.deviceId"), second);
        QVERIFY(std::any_of(auth->devices().begin(), auth->devices().end(),
                            [&](const DeviceRecord &d) { return d.id == second; }));

        // Pairing once more changes nothing and asks nothing more.
        QSignalSpy again(auth.get(), &AuthController::changed);
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        QCOMPARE(auth->deviceId(), second);
        QCOMPARE(again.count(), 0);
    }

    void unpairingAnotherDeviceKeepsThisOne()
    {
        auto mine = installation();
        auto auth = mine->open(url());
        const QString name = username();
        QVERIFY(signUp(*auth, email(), name, QStringLiteral("password-1")));
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        const QString own = *auth->deviceId();

        // A second installation has a device key of its own, so logging in to the same account
        // from it makes a second device.
        auto theirs = installation();
        auto other = theirs->open(url());
        QVERIFY(ok(other->login(name, QStringLiteral("password-1"))));
        const QString otherId = *other->deviceId();
        QVERIFY(otherId != own);

        QVERIFY(succeeds(auth->unpairDevice(otherId)));
        QCOMPARE(auth->deviceId(), own);
        QCOMPARE(mine->onDisk()->getString("auth.deviceId"), own);
        // The list must have been fetched again after the unpairing, since the other device is
        // gone from it and just this one is left.
        QCOMPARE(auth->devices().size(), 1);
        QCOMPARE(auth->devices().first().id, own);

        // Unpairing a device the backend does not know fails to the caller.
        QVERIFY(runTask(auth->unpairDevice(otherId)).failedWith<ApiException>());
    }

    void pairingOnlyWhenSignedIn()
    {
        // Any request would be answered with success, so a pairing attempt could not show itself
        // as an error. The empty request list is what proves that none was sent.
        RawHttpServer server([](QTcpSocket *socket, const QByteArray &) {
            RawHttpServer::writeAndClose(socket, RawHttpServer::response("HTTP/1.1 200 OK", {}, "{}"));
        });
        auto auth = installation()->open(server.baseUrl());
        QVERIFY(succeeds(auth->ensureDevicePaired()));
        QVERIFY(server.requests().isEmpty());
    }

    // Only a JSON boolean counts for "delivered"; anything else falls back to a default that
    // depends on the flow, false for a sign-in code and true for a reset. The text "true"
    // therefore gives false in the first flow, and the text "false" gives true in the second. The
    // code may be a number, so 123456 becomes "123456", and null means no code.
    void deliveredFollowsTheAnswer_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<std::optional<QString>>("devCode");
        QTest::newRow("code, not said") << false << QByteArray("{}") << false << std::optional<QString>();
        QTest::newRow("code, said true")
            << false << QByteArray(R"({"delivered":true})") << true << std::optional<QString>();
        QTest::newRow("code, true as text") << false << QByteArray(R"({"delivered":"true","devCode":123456})")
                                            << false << std::optional<QString>("123456");
        QTest::newRow("reset, not said")
            << true << QByteArray(R"({"devCode":null})") << true << std::optional<QString>();
        QTest::newRow("reset, said false") << true << QByteArray(R"({"delivered":false,"devCode":"654321"})")
                                           << false << std::optional<QString>("654321");
        QTest::newRow("reset, false as text")
            << true << QByteArray(R"({"delivered":"false"})") << true << std::optional<QString>();
    }

    void deliveredFollowsTheAnswer()
    {
        QFETCH(bool, reset);
        QFETCH(QByteArray, answer);
        QFETCH(bool, delivered);
        QFETCH(std::optional<QString>, devCode);
        // The answer is captured by value and sent whatever the request is, so the test can
        // concentrate on how the controller reads the body.
        RawHttpServer server([answer](QTcpSocket *socket, const QByteArray &) {
            RawHttpServer::writeAndClose(
                socket,
                RawHttpServer::response("HTTP/1.1 200 OK", {"Content-Type: application/json"}, answer));
        });
        auto auth = installation()->open(server.baseUrl());
        QVERIFY(ok(reset ? auth->requestReset(QStringLiteral("a@b.c"))
                         : auth->requestCode(QStringLiteral("a@b.c"))));
        QCOMPARE(auth->delivered(), delivered);
        QCOMPARE(auth->devCode(), devCode);
        QCOMPARE(auth->resetFlow(), reset);
        QCOMPARE(stepName(auth->step()), QString("awaitingCode"));
    }

    // "Back" while a request of the flow is still on its way: its answer, when it comes, moves
    // nothing. No step, no address, no ticket, no code, no error, no session, no notification.
    void backWhileARequestTravelsChangesNothing_data()
    {
        // The row values are also parsed by the test: the beginning selects the operation and the
        // ending "reset" selects the flow.
        QTest::addColumn<QString>("request");
        QTest::newRow("Resend of a sign-in code") << "resend";
        QTest::newRow("Resend of a reset code") << "resend reset";
        QTest::newRow("Verify of a new address") << "verify";
        QTest::newRow("Verify of an account's address") << "verify account";
        QTest::newRow("Verify of a reset code") << "verify reset";
        QTest::newRow("set-up's submit") << "register";
        QTest::newRow("new password's submit") << "complete reset";
    }

    void backWhileARequestTravelsChangesNothing()
    {
        QFETCH(QString, request);
        const bool reset = request.endsWith(QLatin1String("reset"));
        const QString address = email();
        const QString name = username();
        // These rows need an address that already has an account. It is made on the slow backend,
        // because the flow under test runs there.
        if (reset || request == QLatin1String("verify account"))
            QVERIFY(signUp(*installation()->open(m_slow.baseUrl()), address, name, QStringLiteral("password-1")));
        auto home = installation();
        auto auth = home->open(m_slow.baseUrl());
        QVERIFY(ok(reset ? auth->requestReset(address) : auth->requestCode(address)));
        QVERIFY(auth->devCode());
        // The two final submits need a ticket, so they go one step further before the test begins;
        // the other rows stay at the code step.
        if (request == QLatin1String("register") || request == QLatin1String("complete reset"))
            QVERIFY(ok(auth->verifyCode(*auth->devCode())));

        QSignalSpy changed(auth.get(), &AuthController::changed);
        QString path;
        std::shared_ptr<TaskEnd<bool>> end;
        // startTask() returns with the request still pending, which leaves room for
        // cancelPending() before the held answer comes. Each branch also names the request line
        // whose answer is held.
        if (request.startsWith(QLatin1String("resend"))) {
            path = reset ? QStringLiteral("POST /v1/auth/reset/start") : QStringLiteral("POST /v1/auth/start");
            end = startTask(reset ? auth->requestReset(address) : auth->requestCode(address));
        } else if (request.startsWith(QLatin1String("verify"))) {
            path = reset ? QStringLiteral("POST /v1/auth/reset/verify") : QStringLiteral("POST /v1/auth/verify");
            end = startTask(auth->verifyCode(*auth->devCode()));
        } else if (request == QLatin1String("register")) {
            path = QStringLiteral("POST /v1/auth/register");
            end = startTask(auth->setCredentials(name, QStringLiteral("password-1")));
        } else {
            path = QStringLiteral("POST /v1/auth/reset/complete");
            end = startTask(auth->completeReset(QStringLiteral("password-2")));
        }
        // The backend has done what was asked (sent the code, opened the session); only its answer waits.
        QTRY_VERIFY_WITH_TIMEOUT(m_slow.printed(QStringLiteral("held ") + path) > 0, kWait);
        auth->cancelPending();
        // This one notification comes from cancelPending() itself. The same count is checked again
        // after the late answer, which must add none.
        QCOMPARE(changed.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(end->done, kWait);
        QVERIFY(!end->error);

        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(auth->pendingEmail(), QString());
        QCOMPARE(auth->ticket(), std::nullopt);
        QCOMPARE(auth->devCode(), std::nullopt);
        // With no flow pending, delivered() reads true, so this checks a return to the resting
        // value and not a delivery.
        QVERIFY(auth->delivered());
        QVERIFY(!auth->resetFlow());
        QCOMPARE(auth->error(), std::nullopt);
        QCOMPARE(auth->errorCode(), std::nullopt);
        // Matters most for the rows in which the backend opens a session, such as verify account
        // or register: its late answer holds a token that must reach neither the controller nor
        // the disk.
        QCOMPARE(auth->account(), std::nullopt);
        QCOMPARE(auth->api().token(), std::nullopt);
        QCOMPARE(home->secret(kAuthTokenKey), std::nullopt);
        QVERIFY(!home->onDisk()->contains("auth.email"));
        // An abandoned operation ends normally with false, so its caller sees neither a success
        // nor an exception.
        QCOMPARE(end->value, std::optional<bool>(false));

        // The next flow starts as any other.
        QVERIFY(ok(auth->requestCode(email())));
        QCOMPARE(stepName(auth->step()), QString("awaitingCode"));
    }

    // The code screen's Resend and Continue run side by side: a Resend answered after the Verify has
    // moved on to the next step does not send the user back to the code.
    void aResendAnsweredAfterTheVerifyDoesNotRouteBack()
    {
        // This counter and the pointer below are declared before the server, whose handler refers
        // to them, so they outlive it.
        int starts = 0;
        // A QPointer turns null if the socket is destroyed, so the wait below is satisfied by a
        // live connection and not by a dangling address.
        QPointer<QTcpSocket> resend;
        RawHttpServer server([&](QTcpSocket *socket, const QByteArray &request) {
            const auto answer = [socket](const QByteArray &body) {
                RawHttpServer::writeAndClose(
                    socket, RawHttpServer::response("HTTP/1.1 200 OK", {"Content-Type: application/json"}, body));
            };
            // The counter moves only for start requests, because && evaluates its right side only
            // then. The first request makes it 1 and falls through to the branch that answers; the
            // second makes it 2 and is kept open.
            if (request.startsWith("POST /v1/auth/start ") && ++starts == 2)
                resend = socket; // held
            else if (request.startsWith("POST /v1/auth/start "))
                answer(R"({"devCode":"111111","delivered":true})");
            else
                answer(R"({"status":"needs_credentials","ticket":"ticket-1"})");
        });
        auto auth = installation()->open(server.baseUrl());
        QVERIFY(ok(auth->requestCode(QStringLiteral("ann@example.com"))));
        const auto resent = startTask(auth->requestCode(QStringLiteral("ann@example.com")));
        QTRY_VERIFY_WITH_TIMEOUT(resend, kWait);
        QVERIFY(ok(auth->verifyCode(QStringLiteral("111111"))));
        QCOMPARE(stepName(auth->step()), QString("awaitingCredentials"));

        QSignalSpy changed(auth.get(), &AuthController::changed);
        // Code and delivered flag both differ from the first answer, so if the late one were
        // applied, devCode() would read 222222 or delivered() would turn false.
        RawHttpServer::writeAndClose(resend, RawHttpServer::response("HTTP/1.1 200 OK", {"Content-Type: application/json"},
                                                                     R"({"devCode":"222222","delivered":false})"));
        QTRY_VERIFY_WITH_TIMEOUT(resent->done, kWait);
        QCOMPARE(stepName(auth->step()), QString("awaitingCredentials"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(auth->ticket(), QString("ticket-1"));
        QCOMPARE(auth->devCode(), QString("111111"));
        QVERIFY(auth->delivered());
        QCOMPARE(resent->value, std::optional<bool>(false));
    }

    // "Back" after the backend opened the session but while it is being saved: the session is ended
    // again, here, on disk and on the backend, instead of signing the user in behind their back.
    void backWhileTheSessionIsSavedEndsThatSession()
    {
        auto home = installation();
        // Wraps the installation's own store, so home->secret() still shows what has really been
        // written. The controller is built by hand because open() would give it the unwrapped
        // store.
        HeldTokenWrites store(*home->secrets);
        AuthController auth(*home->prefs, store, url());
        QVERIFY(ok(auth.requestCode(email())));
        QVERIFY(ok(auth.verifyCode(*auth.devCode())));
        QCOMPARE(stepName(auth.step()), QString("awaitingCredentials"));

        // Switched on only now, so that the one write held is the token of the session about to be
        // opened.
        store.holding = true;
        const auto end = startTask(auth.setCredentials(username(), QStringLiteral("password-1")));
        // Once the write is held, the backend has already issued the token. That makes this the
        // moment when giving up needs more than dropping an answer.
        QTRY_COMPARE_WITH_TIMEOUT(store.held.size(), 1, kWait);
        const QString token = store.held.first();
        QSignalSpy changed(&auth, &AuthController::changed);
        // Cancelling comes before the gate opens, so the write goes through for a flow that has
        // already been given up. The controller has to take the token out of the store again and
        // end the session on the backend.
        auth.cancelPending();
        emit store.gate.opened();
        QTRY_VERIFY_WITH_TIMEOUT(end->done, kWait);
        QVERIFY(!end->error);

        QCOMPARE(stepName(auth.step()), QString("signedOut"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(auth.account(), std::nullopt);
        QCOMPARE(auth.api().token(), std::nullopt);
        QCOMPARE(home->secret(kAuthTokenKey), std::nullopt);
        ApiClient old(url());
        old.setToken(token);
        // The failed request shows that the session was ended on the backend too, and not just
        // forgotten here.
        const auto me = runTask(old.me());
        QVERIFY(me.failedWith<ApiException>());
        QCOMPARE(end->value, std::optional<bool>(false));
    }

    // The session check of a start can still be on its way when the user signs out; its late answer
    // must not sign anybody back in.
    void aRefreshAnsweredAfterSignOutChangesNothing()
    {
        QList<QPointer<QTcpSocket>> held;
        RawHttpServer server([&held](QTcpSocket *socket, const QByteArray &request) {
            // Just the session check is kept waiting. Other requests get an empty 204, so that the
            // sign-out can complete in the meantime.
            if (request.startsWith("GET /v1/me "))
                held.append(socket);
            else
                RawHttpServer::writeAndClose(socket,
                                             RawHttpServer::response("HTTP/1.1 204 No Content", {}, {}));
        });
        auto home = installation();
        // The session is planted by hand: a token in the protected store and the address and name
        // in the preferences are enough for the controller to start as signed in.
        QVERIFY(succeeds(home->secrets->write(kAuthTokenKey, QStringLiteral("saved-token"))));
        QVERIFY(succeeds(
            home->prefs->setString(QStringLiteral("auth.email"), QStringLiteral("ann@example.com"))));
        QVERIFY(succeeds(home->prefs->setString(QStringLiteral("auth.username"), QStringLiteral("ann"))));
        auto auth = home->open(server.baseUrl());
        QCOMPARE(stepName(auth->step()), QString("signedIn"));
        // Signing out any earlier could come before the check was sent, and there would be no late
        // answer to test.
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, kWait);

        QVERIFY(succeeds(auth->signOut()));
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QSignalSpy changed(auth.get(), &AuthController::changed);
        // The held connection must still exist, or there would be nothing to answer on.
        QVERIFY(held.first());
        RawHttpServer::writeAndClose(
            held.first(),
            RawHttpServer::response(
                "HTTP/1.1 200 OK", {"Content-Type: application/json"},
                R"({"account":{"anonId":"ZARN-LATE","email":"ann@example.com","username":"ann"},"devices":[]})"));
        // One notification is expected, with hydrating finished and the step unchanged. Waiting
        // for it also makes sure that the late answer has been dealt with before the checks below,
        // which would hold trivially if they ran sooner.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, kWait);
        QCOMPARE(stepName(auth->step()), QString("signedOut"));
        QCOMPARE(auth->account(), std::nullopt);
        QVERIFY(!auth->hydrating());
        QVERIFY(!home->onDisk()->contains("auth.email"));
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the sockets, signals and tasks need;
// no display is required. The moc output is included after it because classes with Q_OBJECT are
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(AuthControllerTest)
#include "auth_controller_test.moc"
